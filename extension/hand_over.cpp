/*
 * Turns polled observations into a decision to end: the main loop passes what ProgramWatch finds,
 * or a signal, to HandOver as a request, then asks HandOver with the current reader count whether
 * to exit. HandOver and the main loop report progress through ServiceNotifier, whose datagrams are
 * best effort. Nothing here waits or runs by itself, so both checks must be called repeatedly.
 */
#include "extension/hand_over.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "extension/extension_log.h"
#include "platform/base/unique_fd.h"
#include "shared/service_handover.h"

namespace tamberlo::extension {

ServiceNotifier::ServiceNotifier() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  // A path, or an abstract name written with a leading '@'.
  if (socket && (socket[0] == '/' || socket[0] == '@') && std::strlen(socket) < sizeof(sockaddr_un::sun_path)) {
    address_ = socket;
  }
}

void ServiceNotifier::notify(const std::string& message) const {
  if (address_.empty()) return;
  UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The constructor admits only names shorter than sun_path, so this copy fits and the zeroed
  // struct still ends a path with a null byte.
  std::memcpy(address.sun_path, address_.data(), address_.size());
  if (address.sun_path[0] == '@') address.sun_path[0] = '\0';
  // The length leaves out the terminator because every counted byte belongs to an abstract name:
  // "@ab" counts 3 bytes after the offset, the first now null.
  const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + address_.size());
  ::sendto(fd.get(), message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), length);
}

void HandOver::request(Request request, const char* why) {
  pending_ = request;
  waitingLogged_ = false;
  cameraLog().notice("%s: the camera %s once no application reads it", why,
                     request == Request::Update ? "gives way to the installed program" : "stops");
}

std::optional<int> HandOver::exitStatusWhenIdle(long long readers) {
  if (!pending_) return std::nullopt;
  if (readers == 0) {
    notifier_.notify("STOPPING=1");
    return *pending_ == Request::Update ? camera::kExitHandOver : 0;
  }
  // Polled many times while readers remain, so the log line and status go out once per request.
  if (!waitingLogged_) {
    waitingLogged_ = true;
    cameraLog().notice("%lld application(s) read the camera: waiting for them to end", readers);
    notifier_.notify(std::string("STATUS=") +
                     (*pending_ == Request::Update ? camera::kStatusUpdateWaiting : camera::kStatusStopWaiting));
  }
  return std::nullopt;
}

ProgramWatch ProgramWatch::ofThisProcess() {
  ProgramWatch watch;
  char path[4096];
  // readlink adds no terminator; the returned length bounds the string.
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length > 0) watch.path_.assign(path, size_t(length));
  // /proc/self/exe names the running image itself, whatever happens to the path later.
  if (std::optional<Identity> running = identityOf("/proc/self/exe")) watch.accepted_ = running;
  return watch;
}

std::optional<ProgramWatch::Identity> ProgramWatch::identityOf(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return Identity{info.st_dev, info.st_ino, info.st_size,
                  static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec};
}

ProgramWatch::Change ProgramWatch::check() {
  if (path_.empty() || !accepted_) return Change::None;
  const std::optional<Identity> now = identityOf(path_);
  // Size and time are ignored here, so touching the accepted file is no change.
  auto sameFile = [](const std::optional<Identity>& a, const std::optional<Identity>& b) {
    if (!a || !b) return !a && !b;
    return a->device == b->device && a->inode == b->inode;
  };
  if (sameFile(now, *accepted_)) {
    candidate_.reset();
    return Change::None;
  }
  // The full identity must match: a new inode seen with size 100, then 300, then 300 again is
  // reported at the third check.
  if (!candidate_ || *candidate_ != now) {
    candidate_ = now;
    return Change::None;
  }
  // Seen twice alike: from now on this is the file to compare with.
  accepted_ = now;
  candidate_.reset();
  return now ? Change::Replaced : Change::Removed;
}

}  // namespace tamberlo::extension
