// Values shared by every side of the camera service: object identifiers, status codes, property
// selectors and addresses. Selectors, scopes and most status codes are four letters packed into
// 32 bits ('dev#', 'hog!'), so that a number met in a log line, a debugger or a dump of the wire
// can be read back as its letters (fourCCText); the two queue statuses are negative numbers,
// which no four letters make. These numbers cross the wire to other processes: they never change.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/error.h"

namespace tamberlo::cmio {

using ObjectID = uint32_t;
using OSStatus = int32_t;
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

// Status codes (0 is success).
inline constexpr OSStatus kNoError = 0;
inline constexpr OSStatus kHardwareNotRunningError = static_cast<OSStatus>(fourCC("stop"));
inline constexpr OSStatus kHardwareUnspecifiedError = static_cast<OSStatus>(fourCC("what"));
inline constexpr OSStatus kHardwareUnknownPropertyError = static_cast<OSStatus>(fourCC("who?"));
inline constexpr OSStatus kHardwareBadPropertySizeError = static_cast<OSStatus>(fourCC("!siz"));
inline constexpr OSStatus kHardwareIllegalOperationError = static_cast<OSStatus>(fourCC("nope"));
inline constexpr OSStatus kHardwareBadObjectError = static_cast<OSStatus>(fourCC("!obj"));
inline constexpr OSStatus kHardwareBadDeviceError = static_cast<OSStatus>(fourCC("!dev"));
inline constexpr OSStatus kHardwareBadStreamError = static_cast<OSStatus>(fourCC("!str"));
// Another connection holds the input stream's buffer queue (it took it over from this one).
inline constexpr OSStatus kDevicePermissionsError = static_cast<OSStatus>(fourCC("hog!"));
inline constexpr OSStatus kSimpleQueueParameterError = -12770;
inline constexpr OSStatus kSimpleQueueQueueIsFull = -12772;

// A status code in words, for logs and status texts: "the camera service is not running".
std::string statusText(OSStatus status);

// How the camera service fails: an Error in the camera-status domain whose code is one of the
// status codes above (never kNoError), so callers can decide on it
// (`isStatus(error(), kDevicePermissionsError)`), and whose message is statusText(code) or the
// words given. Not every failure of this layer is a status: sockets fail with errno values and a
// peer's breach of the protocol with EPROTO, both in the posix domain.
Error statusError(OSStatus status);
Error statusError(OSStatus status, std::string words);
inline bool isStatus(const Error& error, OSStatus status) { return error.is(ErrorDomain::cameraStatus, status); }
// The status a result stands for: kNoError when it holds a value, its error's code when that is a
// status, else kHardwareUnspecifiedError (a socket's errno is no status of the service's).
template <typename T>
OSStatus statusOf(const Result<T>& result) {
  if (result) return kNoError;
  const Error& error = result.error();
  return error.domain == ErrorDomain::cameraStatus ? static_cast<OSStatus>(error.code) : kHardwareUnspecifiedError;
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
