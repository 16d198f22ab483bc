#include "platform/cmio/wire/cmio_types.h"

#include <cctype>

namespace tamberlo::cmio {

bool equalIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string fourCCText(uint32_t code) {
  std::string text(4, '?');
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
    if (c >= 0x20 && c < 0x7F) text[i] = c;
  }
  return text;
}

std::string statusText(OSStatus status) {
  switch (status) {
    case kNoError: return "no error";
    case kHardwareNotRunningError: return "the camera service is not running";
    case kHardwareUnspecifiedError: return "the camera service failed";
    case kHardwareUnknownPropertyError: return "no such property";
    case kHardwareBadPropertySizeError: return "the property does not fit";
    case kHardwareIllegalOperationError: return "not allowed";
    case kHardwareBadObjectError: return "no such object";
    case kHardwareBadDeviceError: return "no such device";
    case kHardwareBadStreamError: return "no such stream";
    case kDevicePermissionsError: return "another program is feeding the camera";
    case kSimpleQueueParameterError: return "no sample to send";
    case kSimpleQueueQueueIsFull: return "the queue is full";
  }
  const std::string code = fourCCText(static_cast<uint32_t>(status));
  if (code.find('?') == std::string::npos) return "unknown error '" + code + "'";
  return "unknown error " + std::to_string(status);
}

Error statusError(OSStatus status) { return statusError(status, statusText(status)); }

Error statusError(OSStatus status, std::string words) {
  return Error{ErrorDomain::cameraStatus, status, std::move(words)};
}

}  // namespace tamberlo::cmio
