// Values shared by every side of the camera service: object identifiers, statuses, property
// selectors and addresses. Selectors and scopes are four letters packed into 32 bits ('dev#',
// 'glob'), so that a number met in a log line, a debugger or a dump of the wire can be read back
// as its letters (fourCCText). These numbers cross the wire to other processes: they never change.
// A status is named by its meaning here; the numbers it travels as are the wire's business
// (wire::statusToWire and wire::statusFromWire in wire_protocol.h).
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/base/error.h"

namespace tamberlo::cmio {

using ObjectID = uint32_t;
using PropertySelector = uint32_t;
using PropertyScope = uint32_t;
using PropertyElement = uint32_t;

constexpr uint32_t fourCC(const char (&code)[5]) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(code[3]));
}
// "dev#" for 'dev#'; non-printable bytes become '?'.
std::string fourCCText(uint32_t code);
// Identifiers (UUID strings) compare without regard to letter case.
bool equalIgnoringCase(const std::string& a, const std::string& b);

inline constexpr ObjectID kObjectUnknown = 0;
// The system object: the root whose 'dev#' lists every camera device.
inline constexpr ObjectID kSystemObject = 1;

// What the service answers, and how its calls fail. Each status is the errno value that says the
// same thing, so that the code of an Error in the camera-status domain reads like any other errno
// (strerror gives the general idea; statusText the service's own words).
enum class ServiceStatus : int {
  Ok = 0,
  NotRunning = ENOTCONN,      // the camera service cannot be reached, or went away
  Failed = EIO,               // the service or the extension failed, with nothing more specific
  UnknownProperty = ENODATA,  // the object has no such property (as getxattr's ENOATTR)
  BadSize = ERANGE,           // a value too large for where it goes (reads take whole values, so only a
                              // peer's reply can carry it)
  NotAllowed = EPERM,         // the operation is not allowed to this caller now
  NoSuchObject = ENOENT,      // no object has the id
  NoSuchDevice = ENODEV,      // no such device (or an identifier that is no UUID)
  NoSuchStream = ENXIO,       // no such stream of the device, or not the kind the call needs
  TakenOver = EBUSY,          // another connection took the input stream's buffer queue from this one
  NothingToSend = EINVAL,     // no sample buffer given, or none could be made
  QueueFull = EAGAIN,         // the queue is full now; a later try may go through
};
// A status in words, for logs and status texts: "the camera service is not running".
std::string statusText(ServiceStatus status);

// How the camera service fails: an Error in the camera-status domain whose code is a status
// (never Ok), so callers can decide on it (`isStatus(error(), ServiceStatus::TakenOver)`), and
// whose message is statusText(status) or the words given. Not every failure of this layer is a
// status: sockets fail with errno values and a peer's breach of the protocol with EPROTO, both in
// the posix domain.
Error statusError(ServiceStatus status);
Error statusError(ServiceStatus status, std::string words);
inline bool isStatus(const Error& error, ServiceStatus status) {
  return error.is(ErrorDomain::cameraStatus, static_cast<int>(status));
}
// The status an error stands for: its code when it is in the camera-status domain, else Failed
// (a socket's errno is no status of the service's).
inline ServiceStatus statusOf(const Error& error) {
  return error.domain == ErrorDomain::cameraStatus ? static_cast<ServiceStatus>(error.code) : ServiceStatus::Failed;
}
// The status a result stands for: Ok when it holds a value, else its error's.
template <typename T>
ServiceStatus statusOf(const Result<T>& result) {
  return result ? ServiceStatus::Ok : statusOf(result.error());
}

// Property scopes and the main element.
inline constexpr PropertyScope kPropertyScopeGlobal = fourCC("glob");
inline constexpr PropertyElement kPropertyElementMain = 0;

// Selectors an application can read.
inline constexpr PropertySelector kPropertyDevices = fourCC("dev#");          // system: ObjectID list
inline constexpr PropertySelector kPropertyDeviceUID = fourCC("uid ");        // device, stream: string
inline constexpr PropertySelector kPropertyStreams = fourCC("stm#");          // device: ObjectID list, in order
inline constexpr PropertySelector kPropertyDirection = fourCC("sdir");        // stream: uint32, input reads 0
inline constexpr PropertySelector kPropertyName = fourCC("lnam");             // device, stream: string
inline constexpr PropertySelector kPropertyManufacturer = fourCC("lmak");     // device: string
inline constexpr PropertySelector kPropertyModelUID = fourCC("muid");         // device: string
inline constexpr PropertySelector kPropertyTransportType = fourCC("tran");    // device: uint32 four-char code
inline constexpr PropertySelector kPropertyFormatDescription = fourCC("pft ");  // stream: FormatDescriptionData
inline constexpr PropertySelector kPropertyFrameRate = fourCC("nfrt");        // stream: double, frames per second
// Input stream: uint32, 1 while some program holds its buffer queue, 0 when it is free to take
// without displacing anyone. Read by a displaced writer to know when to come back.
inline constexpr PropertySelector kPropertyInputHeld = fourCC("iqhd");
// Output stream: uint32, how many readers take the camera's frames now. Read by the application
// before it quits, since quitting leaves those readers with the placeholder.
inline constexpr PropertySelector kPropertyClientsReading = fourCC("crdg");

struct PropertyAddress {
  PropertySelector selector = 0;
  PropertyScope scope = kPropertyScopeGlobal;
  PropertyElement element = kPropertyElementMain;
};

// The data of 'pft ': the stream's active format.
struct FormatDescriptionData {
  uint32_t pixelFormat = 0;
  int32_t width = 0;
  int32_t height = 0;
};

}  // namespace tamberlo::cmio
