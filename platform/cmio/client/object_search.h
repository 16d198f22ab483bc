// Reading the camera's objects: the typed readers, the client's way to read a property, and the
// one place that searches devices and streams, for the feeder and the command-line tool.
// Every read uses scope 'glob' and element 0 and takes the whole value in one round trip
// (readProperty, cmio_client.h). A value of the wrong kind or size (a string where a number is
// asked for, three bytes for a uint32) reads as absent, never as part of a value. These are
// searches: a read that fails (the service is gone, the object has no such property) counts as
// "nothing there", which is what every caller needs to know, so they answer with an empty list or
// an absent value rather than an Error; a caller that needs the status uses readProperty.
// Threads: any (each read is a round trip to the service).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/cmio/wire/cmio_types.h"

namespace tamberlo::cmio {

// The object identifiers a list property holds, in order; empty on any failure or an empty list.
std::vector<ObjectID> readObjectList(ObjectID object, PropertySelector selector);
// A string property; absent when the read fails or yields no string.
std::optional<std::string> readStringProperty(ObjectID object, PropertySelector selector);
// A 32-bit property (4 bytes); absent when the read fails.
std::optional<uint32_t> readUInt32Property(ObjectID object, PropertySelector selector);
// A double property (8 bytes: the frame rate 'nfrt'); absent when the read fails.
std::optional<double> readDoubleProperty(ObjectID object, PropertySelector selector);
// A stream's active format ('pft '); absent when the read fails.
std::optional<FormatDescriptionData> readFormatDescription(ObjectID stream);

// The first device, in the system object's 'dev#' order, whose 'uid ' equals uid without regard
// to letter case; devices whose uid cannot be read are skipped.
std::optional<ObjectID> findDeviceByUID(const std::string& uid);

struct InputStreamSearch {
  std::vector<ObjectID> streams;                  // the device's 'stm#', in order
  std::vector<std::optional<uint32_t>> directions;  // each stream's 'sdir', absent when unreadable
  std::optional<ObjectID> inputStream;            // the first stream whose direction reads 0
};
InputStreamSearch findInputStream(ObjectID device);
// The first stream whose direction was read and is not 0 (the output stream).
std::optional<ObjectID> findOutputStream(ObjectID device);

}  // namespace tamberlo::cmio
