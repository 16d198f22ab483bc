// The camera service's life: starting and stopping it, its object registry, and handing work
// between the loop thread and the source queue.
#include "platform/cmio/server/camera_service.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/cmio/server/camera_service_internal.h"
#include "platform/cmio/wire/rendezvous.h"
#include "platform/base/named_thread.h"

namespace tamberlo::cmio {
namespace {

// Descriptors kept free for the frames writers send (each new buffer arrives as one): a
// connection that would take one of them is refused. A quarter of a small table, 64 at most.
constexpr int kMaxReservedDescriptors = 64;

}  // namespace

void destroyQueueSafely(std::shared_ptr<dispatch::DispatchQueue> queue) {
  if (!queue) return;
  if (queue.use_count() == 1 && queue->isCurrent()) {
    // A queue cannot join its own thread: let a helper wait for the running block to end. Safe
    // to detach, as the declaration says: the helper owns only the queue and ends with it.
    startNamedThread("tamberlo.qdrop", [doomed = std::move(queue)]() mutable { doomed.reset(); }).detach();
  }
}

CameraService::CameraService(std::weak_ptr<ExtensionProviderSource> providerSource,
                             std::shared_ptr<dispatch::DispatchQueue> sourceQueue)
    : providerSource_(std::move(providerSource)),
      sourceQueue_(sourceQueue ? std::move(sourceQueue)
                               : std::make_shared<dispatch::DispatchQueue>("tamberlo.source",
                                                                           dispatch::QoS::UserInteractive)),
      log_(log::extensionLogger()) {}

CameraService::~CameraService() {
  stop();
  destroyQueueSafely(std::move(sourceQueue_));
}

std::string CameraService::folder() const { return folder_; }

// ---- registry ----

ObjectID CameraService::registerDevice(const std::shared_ptr<ExtensionDevice>& device) {
  const ObjectID id = nextObjectID_++;
  std::lock_guard lock(registryMutex_);
  registry_.deviceOrder.push_back(id);
  registry_.devices[id] = device;
  return id;
}

ObjectID CameraService::registerStream(ObjectID deviceID, const std::shared_ptr<ExtensionStream>& stream) {
  const ObjectID id = nextObjectID_++;
  std::lock_guard lock(registryMutex_);
  registry_.streams[id] = stream;
  registry_.streamDevice[id] = deviceID;
  return id;
}

std::shared_ptr<ExtensionDevice> CameraService::deviceFor(ObjectID id) const {
  std::lock_guard lock(registryMutex_);
  auto it = registry_.devices.find(id);
  return it == registry_.devices.end() ? nullptr : it->second.lock();
}

std::shared_ptr<ExtensionStream> CameraService::streamFor(ObjectID id, ObjectID* deviceID) const {
  std::lock_guard lock(registryMutex_);
  auto it = registry_.streams.find(id);
  if (it == registry_.streams.end()) return nullptr;
  if (deviceID) *deviceID = registry_.streamDevice.at(id);
  return it->second.lock();
}

// ---- start and stop ----

// The socket systemd handed over, or our own in the rendezvous folder, guarded by the folder's
// lock so that a second extension does not take the socket from the first.
Result<void> CameraService::openListeningSocket(const ServiceOptions& options) {
  if (options.acceptSocketActivation) {
    auto handedOver = socketFromSystemd();
    if (!handedOver) return std::move(handedOver).error();
    listenFd_ = std::move(*handedOver);
  }
  if (listenFd_.valid()) {
    sockaddr_un address{};
    socklen_t length = sizeof address;
    getsockname(listenFd_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    socketPath_.clear();  // systemd owns the socket file
    std::string path(address.sun_path);
    folder_ = path.substr(0, path.find_last_of('/'));
    return checkRendezvousFolder(folder_);
  }
  folder_ = options.folder.empty() ? rendezvousFolderPath() : options.folder;
  if (auto prepared = prepareRendezvousFolder(folder_); !prepared) return prepared;
  lockFd_.reset(open((folder_ + "/" + kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lockFd_.valid()) return errnoError("cannot open " + folder_ + "/" + kLockName);
  if (flock(lockFd_.get(), LOCK_EX | LOCK_NB) != 0)
    return posixError(EADDRINUSE, "another camera extension already serves in " + folder_);
  socketPath_ = socketPathIn(folder_);
  auto listening = listenAt(socketPath_);
  if (!listening) return std::move(listening).error();
  listenFd_ = std::move(*listening);
  return {};
}

Result<void> CameraService::start(const ServiceOptions& options) {
  if (running_) return posixError(EALREADY, "the camera service is already running");
  if (auto listening = openListeningSocket(options); !listening) return listening;
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY && files.rlim_cur < INT_MAX) {
    descriptorLimit_ = static_cast<int>(files.rlim_cur);
    firstReservedDescriptor_ = descriptorLimit_ - std::min(kMaxReservedDescriptors, descriptorLimit_ / 4);
  }
  epollFd_.reset(epoll_create1(EPOLL_CLOEXEC));
  mailbox_ = std::make_shared<Mailbox>();
  mailbox_->wakeFd.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!epollFd_.valid() || !mailbox_->wakeFd.valid()) return errnoError("epoll");
  epoll_event listenEvent{EPOLLIN, {.u64 = kListenToken}};
  epoll_event wakeEvent{EPOLLIN, {.u64 = kWakeToken}};
  epoll_ctl(epollFd_.get(), EPOLL_CTL_ADD, listenFd_.get(), &listenEvent);
  epoll_ctl(epollFd_.get(), EPOLL_CTL_ADD, mailbox_->wakeFd.get(), &wakeEvent);
  running_ = true;
  thread_ = startNamedThread("tamberlo.cmio", [this] { run(); });
  return {};
}

void CameraService::stop() {
  if (!running_.exchange(false)) return;
  {
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->closed = true;
  }
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t written = write(mailbox_->wakeFd.get(), &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  // Stop every stream the remaining clients had started, as if they had all left.
  std::vector<uint64_t> ids;
  for (auto& [id, connection] : connections_) ids.push_back(id);
  for (uint64_t id : ids) disconnect(id, "service stopped", false);
  {
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->tasks.clear();
  }
  if (!socketPath_.empty()) unlink(socketPath_.c_str());
  listenFd_.reset();
  lockFd_.reset();
}

// ---- handing work between threads ----

void CameraService::post(std::function<void()> task) {
  if (mailbox_) mailbox_->post(std::move(task));
}

void CameraService::runOnSources(std::function<void()> task) { sourceQueue_->async(std::move(task)); }

}  // namespace tamberlo::cmio
