// tamberlo-camera list: every device with its identity and its streams.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/cmio/client/cmio_client.h"
#include "platform/cmio/client/object_search.h"
#include "platform/cmio/wire/rendezvous.h"
#include "tools/tamberlo-camera/camera_commands.h"
#include "tools/tamberlo-camera/json_output.h"

namespace tamberlo::tools {
namespace {

// What one stream answered. The optionals keep an unanswered property apart from a real zero,
// which matters for direction, where 0 means input; the strings fall back to empty instead.
struct StreamInfo {
  cmio::ObjectID id = 0;
  std::string name, uid;
  std::optional<uint32_t> direction;
  std::optional<cmio::FormatDescriptionData> format;
  std::optional<double> frameRate;
};

struct DeviceInfo {
  cmio::ObjectID id = 0;
  std::string name, uid, manufacturer, model;
  std::optional<uint32_t> transportType;
  std::vector<StreamInfo> streams;
};

// Walks two levels, the system object's devices and then each device's streams, keeping the order
// of the lists. Properties are read one by one, so one that cannot be read leaves only its own
// field empty and the device or stream is still listed.
std::vector<DeviceInfo> readDevices() {
  std::vector<DeviceInfo> devices;
  for (cmio::ObjectID id : cmio::readObjectList(cmio::kSystemObject, cmio::kPropertyDevices)) {
    DeviceInfo device;
    device.id = id;
    device.name = cmio::readStringProperty(id, cmio::kPropertyName).value_or("");
    device.uid = cmio::readStringProperty(id, cmio::kPropertyDeviceUID).value_or("");
    device.manufacturer = cmio::readStringProperty(id, cmio::kPropertyManufacturer).value_or("");
    device.model = cmio::readStringProperty(id, cmio::kPropertyModelUID).value_or("");
    device.transportType = cmio::readUInt32Property(id, cmio::kPropertyTransportType);
    for (cmio::ObjectID streamID : cmio::readObjectList(id, cmio::kPropertyStreams)) {
      StreamInfo stream;
      stream.id = streamID;
      stream.name = cmio::readStringProperty(streamID, cmio::kPropertyName).value_or("");
      stream.uid = cmio::readStringProperty(streamID, cmio::kPropertyDeviceUID).value_or("");
      stream.direction = cmio::readUInt32Property(streamID, cmio::kPropertyDirection);
      stream.format = cmio::readFormatDescription(streamID);
      stream.frameRate = cmio::readDoubleProperty(streamID, cmio::kPropertyFrameRate);
      device.streams.push_back(stream);
    }
    devices.push_back(device);
  }
  return devices;
}

// Gives, for example, "1920x1080 BGRA 29.97 fps". Without a format the answer is "unknown" even
// when a frame rate was read; with a format but no rate the fps part is left out.
std::string formatText(const StreamInfo& stream) {
  if (!stream.format) return "unknown";
  char text[96];
  std::snprintf(text, sizeof text, "%dx%d %s", stream.format->width, stream.format->height,
                cmio::fourCCText(stream.format->pixelFormat).c_str());
  std::string result = text;
  if (stream.frameRate) {
    // The buffer can be reused because result already holds a copy. Four significant digits print
    // 30 as 30 and 119.88 as 119.9.
    std::snprintf(text, sizeof text, " %.4g fps", *stream.frameRate);
    result += text;
  }
  return result;
}

// Device and stream objects keep the same keys when values are unknown, so scripts can rely on
// them. Each Start call needs its End call at the same depth, and each Key exactly one value after
// it, or the document breaks.
void printJSON(const std::vector<DeviceInfo>& devices) {
  JsonOutput out;
  // This is the writer inside out, so calls on json and on out append to one buffer and may be
  // mixed.
  auto& json = out.writer();
  json.StartObject();
  json.Key("devices");
  json.StartArray();
  for (const auto& device : devices) {
    json.StartObject();
    json.Key("id");
    json.Uint(device.id);
    json.Key("uid");
    out.string(device.uid);
    json.Key("name");
    out.string(device.name);
    json.Key("manufacturer");
    out.string(device.manufacturer);
    json.Key("model");
    out.string(device.model);
    json.Key("transportType");
    // An unknown transport is an empty string here, while an unknown direction or format is null.
    out.string(device.transportType ? cmio::fourCCText(*device.transportType) : "");
    json.Key("streams");
    json.StartArray();
    for (const auto& stream : device.streams) {
      json.StartObject();
      json.Key("id");
      json.Uint(stream.id);
      json.Key("name");
      out.string(stream.name);
      json.Key("uid");
      out.string(stream.uid);
      json.Key("direction");
      if (stream.direction) json.Uint(*stream.direction);
      else json.Null();
      json.Key("format");
      if (stream.format) {
        json.StartObject();
        json.Key("pixelFormat");
        out.string(cmio::fourCCText(stream.format->pixelFormat));
        json.Key("width");
        json.Int(stream.format->width);
        json.Key("height");
        json.Int(stream.format->height);
        json.Key("frameRate");
        // The rate sits inside format, so a null format hides it too.
        if (stream.frameRate) out.decimal(*stream.frameRate);
        else json.Null();
        json.EndObject();
      } else {
        json.Null();
      }
      json.EndObject();
    }
    json.EndArray();
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
  std::printf("%s\n", out.json().c_str());
}

void printText(const std::vector<DeviceInfo>& devices) {
  for (const auto& device : devices) {
    std::printf("%s\n", device.name.c_str());
    std::printf("  uid:          %s\n", device.uid.c_str());
    std::printf("  manufacturer: %s\n", device.manufacturer.c_str());
    std::printf("  model:        %s\n", device.model.c_str());
    std::printf("  transport:    %s\n", device.transportType ? cmio::fourCCText(*device.transportType).c_str() : "unknown");
    std::printf("  streams:\n");
    for (const auto& stream : device.streams) {
      // Absence is tested first, so the value is read only when there is one. The line below shows
      // 0 as "0 (input)", 1 as "1 (output)" and an absent direction as "? (unknown)"; other
      // non-zero numbers also count as output.
      const char* kind = !stream.direction ? "unknown" : *stream.direction == 0 ? "input" : "output";
      std::printf("    %s\n", stream.name.c_str());
      std::printf("      uid:       %s\n", stream.uid.c_str());
      std::printf("      direction: %s (%s)\n", stream.direction ? std::to_string(*stream.direction).c_str() : "?", kind);
      std::printf("      format:    %s\n", formatText(stream).c_str());
    }
  }
}

}  // namespace

// No device is a failure scripts must be able to see: the reason goes to stderr, and in JSON the
// (empty) document still goes to stdout.
int runList(bool json) {
  const auto devices = readDevices();
  if (json) printJSON(devices);
  else printText(devices);
  // Any device counts, not only this program's camera, so success doesn't mean that one was found.
  // With none, text mode leaves stdout empty and JSON prints {"devices":[]}.
  if (!devices.empty()) return 0;
  std::fprintf(stderr, "tamberlo-camera: no camera devices: %s\n", cameraNotFoundMessage().c_str());
  return 1;
}

}  // namespace tamberlo::tools
