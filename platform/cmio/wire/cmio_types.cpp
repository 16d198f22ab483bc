/*
 * Turns the camera service's codes and statuses into readable text and errors, and compares
 * identifiers.
 */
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
    // Takes the highest byte first: 0x64657623 gives 0x64 'd' at shift 24 and 0x23 '#' at shift 0,
    // so "dev#".
    const char c = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
    // Bytes from 0x80 up fail this test whether char is signed or not, and keep the '?'.
    if (c >= 0x20 && c < 0x7F) text[i] = c;
  }
  return text;
}

std::string statusText(ServiceStatus status) {
  switch (status) {
    case ServiceStatus::Ok: return "no error";
    case ServiceStatus::NotRunning: return "the camera service is not running";
    case ServiceStatus::Failed: return "the camera service failed";
    case ServiceStatus::UnknownProperty: return "no such property";
    case ServiceStatus::BadSize: return "the property does not fit";
    case ServiceStatus::NotAllowed: return "not allowed";
    case ServiceStatus::NoSuchObject: return "no such object";
    case ServiceStatus::NoSuchDevice: return "no such device";
    case ServiceStatus::NoSuchStream: return "no such stream";
    case ServiceStatus::TakenOver: return "another program is feeding the camera";
    case ServiceStatus::NothingToSend: return "no sample to send";
    case ServiceStatus::QueueFull: return "the queue is full";
  }
  // Reached by numbers outside the enum, which statusOf() can produce by casting an error's code.
  return "unknown camera status " + std::to_string(static_cast<int>(status));
}

Error statusError(ServiceStatus status) { return statusError(status, statusText(status)); }

Error statusError(ServiceStatus status, std::string words) {
  return Error{ErrorDomain::cameraStatus, static_cast<int>(status), std::move(words)};
}

}  // namespace tamberlo::cmio
