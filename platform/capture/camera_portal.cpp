/*
 * Decides whether cameras go through the desktop portal, asks it for access over D-Bus and fetches
 * a PipeWire descriptor from it. accessCamera() subscribes to the request's answer, makes the
 * call, then runs the bus itself until onResponse() fills the Waiting on its stack.
 * openCameraRemote() needs one blocking call and comes after access is granted. Both open a bus
 * connection of their own and drop it on return; only the token counter outlives a call.
 */
#include "platform/capture/camera_portal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/base/yes_no.h"

namespace tamberlo::capture {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kCameraInterface = "org.freedesktop.portal.Camera";

struct Bus {
  sd_bus* bus = nullptr;
  ~Bus() {
    if (bus) sd_bus_flush_close_unref(bus);
  }
};

// Declare it after the Bus it came over, so that it is released before that connection closes.
// What is read from the message is borrowed and ends with it.
struct Reply {
  sd_bus_message* message = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  ~Reply() {
    sd_bus_message_unref(message);
    sd_bus_error_free(&error);
  }
  std::string why() const { return error.message ? error.message : "no answer"; }
};

struct Waiting {
  bool answered = false;
  uint32_t response = 2;
};

// Runs inside sd_bus_process() on accessCamera()'s thread. A message whose code cannot be read
// leaves `answered` false, so the wait goes on.
int onResponse(sd_bus_message* message, void* data, sd_bus_error*) {
  auto* waiting = static_cast<Waiting*>(data);
  uint32_t response = 2;
  if (sd_bus_message_read(message, "u", &response) >= 0) {
    waiting->response = response;
    waiting->answered = true;
  }
  return 0;
}

// The object path the portal gives the request for `token`, so the answer cannot come before we
// listen for it.
std::string requestPath(sd_bus* bus, const std::string& token) {
  const char* unique = nullptr;
  // The unique name :1.42 becomes 1_42 in the path; without a usable name the path is empty and
  // accessCamera() subscribes after the call.
  if (sd_bus_get_unique_name(bus, &unique) < 0 || !unique || unique[0] != ':') return {};
  std::string sender(unique + 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

}  // namespace

bool camerasThroughPortal() {
  if (const char* forced = std::getenv("TAMBERLO_CAMERA_PORTAL")) {
    // A value that is neither yes nor no, such as "maybe", falls through to the sandbox check.
    if (const auto on = parseYesNo(forced)) return *on;
  }
  struct stat st {};
  return ::stat("/.flatpak-info", &st) == 0;
}

PortalAnswer accessCamera(std::chrono::milliseconds timeout, const std::atomic<bool>* cancelled) {
  Bus session;
  if (const int rc = sd_bus_open_user(&session.bus); rc < 0) {
    return {PortalAnswer::Access::unavailable, std::string("no session bus (") + std::strerror(-rc) + ")"};
  }
  // Keeps requests of one process apart: tamberlo_4321_0, then tamberlo_4321_1.
  static std::atomic<int> counter{0};
  const std::string token = "tamberlo_" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1));
  Waiting waiting;
  sd_bus_slot* slot = nullptr;
  std::string path = requestPath(session.bus, token);
  if (!path.empty()) {
    // An answer that arrives while the call below still waits for its reply is queued, and
    // onResponse() gets it in the loop.
    sd_bus_match_signal(session.bus, &slot, nullptr, path.c_str(), "org.freedesktop.portal.Request", "Response",
                        onResponse, &waiting);
  }
  Reply reply;
  if (sd_bus_call_method(session.bus, kPortal, kPortalPath, kCameraInterface, "AccessCamera", &reply.error,
                         &reply.message, "a{sv}", 1, "handle_token", "s", token.c_str()) < 0) {
    sd_bus_slot_unref(slot);
    return {PortalAnswer::Access::unavailable, "the camera portal does not answer (" + reply.why() + ")"};
  }
  const char* handle = nullptr;
  // Also true when `path` is empty and nothing is subscribed yet.
  if (sd_bus_message_read(reply.message, "o", &handle) >= 0 && handle && path != handle) {
    // A portal older than request tokens names the request itself.
    sd_bus_slot_unref(slot);
    slot = nullptr;
    path = handle;
    sd_bus_match_signal(session.bus, &slot, nullptr, path.c_str(), "org.freedesktop.portal.Request", "Response",
                        onResponse, &waiting);
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!waiting.answered) {
    if (cancelled && cancelled->load()) break;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    int processed;
    // Handles everything queued before sleeping; 0 means nothing is left, a negative result ends
    // the wait.
    while ((processed = sd_bus_process(session.bus, nullptr)) > 0 && !waiting.answered) {
    }
    if (processed < 0 || waiting.answered) break;
    // In microseconds: at most 100 ms, so cancellation is noticed even on a silent bus.
    sd_bus_wait(session.bus, 100 * 1000);
  }
  sd_bus_slot_unref(slot);
  // Time-out, cancellation and a failed bus all count as unavailable, not as refused.
  if (!waiting.answered) return {PortalAnswer::Access::unavailable, "the camera portal gave no answer"};
  if (waiting.response != 0) return {PortalAnswer::Access::refused, "camera access was refused"};
  return {PortalAnswer::Access::granted, {}};
}

Result<UniqueFd> openCameraRemote() {
  Bus session;
  if (const int rc = sd_bus_open_user(&session.bus); rc < 0) {
    return posixError(EIO, std::string("no session bus (") + std::strerror(-rc) + ")");
  }
  Reply reply;
  if (sd_bus_call_method(session.bus, kPortal, kPortalPath, kCameraInterface, "OpenPipeWireRemote", &reply.error,
                         &reply.message, "a{sv}", 0) < 0) {
    const bool denied = sd_bus_error_has_name(&reply.error, SD_BUS_ERROR_ACCESS_DENIED) ||
                        sd_bus_error_has_name(&reply.error, "org.freedesktop.portal.Error.NotAllowed");
    return posixError(denied ? EACCES : EIO, "the camera portal gave no PipeWire connection (" + reply.why() + ")");
  }
  int fd = -1;
  // `fd` is closed along with `reply`, so the caller gets a duplicate, numbered 3 or higher to
  // stay clear of the standard streams.
  if (sd_bus_message_read(reply.message, "h", &fd) < 0 || fd < 0) return posixError(EIO, "the camera portal sent no connection");
  // The message owns its descriptor.
  UniqueFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
  if (!own.valid()) return errnoError("cannot keep the camera portal's connection");
  return own;
}

}  // namespace tamberlo::capture
