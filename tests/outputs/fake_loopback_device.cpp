/*
 * Keeps simulated video nodes and the descriptors open on them in maps under one mutex, and
 * answers the writer's calls from those maps. A test adds nodes first; openDevice() then hands out
 * a number that is a key into the descriptor map, not a kernel descriptor, and the later calls
 * look it up again. Streaming, writing and closing move a node's two ready states, from which its
 * capabilities are computed on request. setReaders() feeds both ways of noticing readers: queued
 * events signalled through an eventfd, and the changed flag of a watch.
 */
#include "tests/outputs/fake_loopback_device.h"

#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tamberlo::v4l2out::testing {

void FakeLoopbackDevice::addNode(const std::string& path, Node node) {
  std::lock_guard lock(mutex_);
  nodes_[path] = std::move(node);
}

// `change` runs with the mutex held, so it must not call back into this object. An unknown path
// throws from at().
void FakeLoopbackDevice::updateNode(const std::string& path, const std::function<void(Node&)>& change) {
  std::lock_guard lock(mutex_);
  change(nodes_.at(path));
}

void FakeLoopbackDevice::setWriteError(int error) {
  std::lock_guard lock(mutex_);
  writeError_ = error;
}

void FakeLoopbackDevice::setWritesBlocked(bool blocked) {
  {
    // The lock ends before the notification, so a woken writer does not run straight into a mutex
    // still held here.
    std::lock_guard lock(mutex_);
    writesBlocked_ = blocked;
  }
  unblocked_.notify_all();
}

namespace {
constexpr uint32_t kClientUsageEvent = V4L2_EVENT_PRIVATE_START + 0x08E00000 + 1;
}

// The caller holds the mutex. The eventfd makes poll() see the queue: with two events waiting its
// counter is 2, and it stays readable until VIDIOC_DQEVENT has taken the second one.
void FakeLoopbackDevice::queueEvent(Descriptor& descriptor, uint32_t readers) {
  descriptor.events.push_back(readers);
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t written = write(descriptor.signal, &one, sizeof one);
}

void FakeLoopbackDevice::note(const std::string& what, const std::string& path) {
  events_.push_back(what + " " + path);
}

// Nobody has the node open any more: its buffers go, and with them CAPTURE.
void FakeLoopbackDevice::releaseIfUnused(const std::string& path) {
  // Callers update the reader count or erase the closed descriptor first; a descriptor still in
  // the map would count as a user and keep CAPTURE alive.
  Node& node = nodes_.at(path);
  if (node.readers > 0) return;
  for (const auto& [fd, descriptor] : descriptors_) {
    if (descriptor.path == path) return;
  }
  node.readyForCapture = 0;
}

void FakeLoopbackDevice::reloadModule(const std::string& path) {
  std::lock_guard lock(mutex_);
  Node& node = nodes_.at(path);
  node.readyForOutput = true;
  node.readyForCapture = 0;
}

namespace {
uint32_t answeredCaps(const FakeLoopbackDevice::Node& node) {
  if (!node.exclusiveCaps) return node.deviceCaps;
  // Both direction bits are cleared and then added back from the states, so the other bits pass
  // through. A default node after one STREAMON has readyForOutput false and readyForCapture 1, and
  // answers CAPTURE, READWRITE and STREAMING.
  uint32_t caps = node.deviceCaps & ~(V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_VIDEO_CAPTURE);
  if (node.readyForOutput) caps |= V4L2_CAP_VIDEO_OUTPUT;
  if (node.readyForCapture > 0) caps |= V4L2_CAP_VIDEO_CAPTURE;
  return caps;
}
}  // namespace

uint32_t FakeLoopbackDevice::capsOf(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return answeredCaps(nodes_.at(path));
}

void FakeLoopbackDevice::setKeepImages(bool keep) {
  std::lock_guard lock(mutex_);
  keepImages_ = keep;
}

std::vector<std::string> FakeLoopbackDevice::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void FakeLoopbackDevice::setWriteDuration(std::chrono::milliseconds duration) {
  std::lock_guard lock(mutex_);
  writeDuration_ = duration;
}

void FakeLoopbackDevice::setReaders(const std::string& path, int readers) {
  std::lock_guard lock(mutex_);
  Node& node = nodes_.at(path);
  // Taken before the old count is overwritten. Setting 1 reader where there was 1 still queues an
  // event for each subscriber, but marks no watch as changed.
  const int change = readers - node.readers;
  node.readers = readers;
  for (auto& [fd, descriptor] : descriptors_)
    if (descriptor.path == path && descriptor.subscribed) queueEvent(descriptor, static_cast<uint32_t>(readers));
  for (auto& [watch, watched] : watches_)
    if (watched.first == path && change != 0) watched.second = true;
  releaseIfUnused(path);
}

std::vector<v4l2_event_subscription> FakeLoopbackDevice::subscriptions() const {
  std::lock_guard lock(mutex_);
  return subscriptions_;
}

std::vector<std::string> FakeLoopbackDevice::openedPaths() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::vector<v4l2_format> FakeLoopbackDevice::formatsSet() const {
  std::lock_guard lock(mutex_);
  return formats_;
}

std::vector<v4l2_streamparm> FakeLoopbackDevice::parametersSet() const {
  std::lock_guard lock(mutex_);
  return parameters_;
}

std::vector<FakeLoopbackDevice::Write> FakeLoopbackDevice::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

size_t FakeLoopbackDevice::writeCount() const {
  std::lock_guard lock(mutex_);
  return writes_.size();
}

int FakeLoopbackDevice::openDescriptors() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(descriptors_.size());
}

size_t FakeLoopbackDevice::lookups() const {
  std::lock_guard lock(mutex_);
  return lookups_;
}

std::vector<VideoNode> FakeLoopbackDevice::listNodes() {
  std::lock_guard lock(mutex_);
  ++lookups_;
  std::vector<VideoNode> nodes;
  for (const auto& [path, node] : nodes_) {
    if (node.listed) nodes.push_back({path, node.name});
  }
  return nodes;
}

Result<int> FakeLoopbackDevice::openDevice(const std::string& path) {
  std::lock_guard lock(mutex_);
  // Attempts are recorded before the checks, so refused opens appear in openedPaths() and
  // lookups(), while events() gets successful ones.
  opened_.push_back(path);
  ++lookups_;
  auto it = nodes_.find(path);
  if (it == nodes_.end() || !it->second.listed) return deviceError(ENOENT);
  if (it->second.openError) return deviceError(it->second.openError);
  const int fd = nextDescriptor_++;
  Descriptor descriptor;
  descriptor.path = path;
  // Non-blocking, so that draining it in VIDIOC_DQEVENT cannot hang while the mutex is held.
  // closeDevice() closes it.
  descriptor.signal = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  descriptors_[fd] = std::move(descriptor);
  note("open", path);
  return fd;
}

void FakeLoopbackDevice::closeDevice(int fd) {
  std::lock_guard lock(mutex_);
  auto it = descriptors_.find(fd);
  if (it == descriptors_.end()) return;
  // A copy, because erasing the descriptor destroys its string while the path is still needed
  // below.
  const std::string path = it->second.path;
  // The writer mark is set by STREAMON and survives STREAMOFF, so OUTPUT comes back here in either
  // case.
  if (it->second.writer) nodes_.at(path).readyForOutput = true;
  close(it->second.signal);
  descriptors_.erase(it);
  note("close", path);
  releaseIfUnused(path);
}

Result<void> FakeLoopbackDevice::control(int fd, unsigned long request, void* argument) {
  std::lock_guard lock(mutex_);
  auto open = descriptors_.find(fd);
  if (open == descriptors_.end()) return deviceError(EBADF);
  Node& node = nodes_.at(open->second.path);
  switch (request) {
    case VIDIOC_STREAMON:
    case VIDIOC_STREAMOFF: {
      const bool on = request == VIDIOC_STREAMON;
      if (*static_cast<const int*>(argument) != V4L2_BUF_TYPE_VIDEO_OUTPUT) return deviceError(EINVAL);
      // A refused STREAMON returns before the note and the state changes, so it leaves no trace in
      // events().
      if (on && node.streamOnError) return deviceError(node.streamOnError);
      note(on ? "STREAMON" : "STREAMOFF", open->second.path);
      if (on) {
        open->second.writer = true;
        node.readyForOutput = false;
        // A count, not a flag: two STREAMONs and one STREAMOFF leave 1, and the node still offers
        // CAPTURE. The check below keeps a surplus STREAMOFF from taking it under zero.
        ++node.readyForCapture;
      } else if (node.readyForCapture > 0) {
        --node.readyForCapture;
      }
      return {};
    }
    case VIDIOC_SUBSCRIBE_EVENT: {
      const auto* subscription = static_cast<const v4l2_event_subscription*>(argument);
      if (!node.clientUsageEvents || subscription->type != kClientUsageEvent) return deviceError(EINVAL);
      subscriptions_.push_back(*subscription);
      open->second.subscribed = true;
      // Queues the present count at once, so a subscriber learns of readers that were there before
      // it subscribed.
      if (subscription->flags & V4L2_EVENT_SUB_FL_SEND_INITIAL)
        queueEvent(open->second, static_cast<uint32_t>(node.readers));
      return {};
    }
    case VIDIOC_DQEVENT: {
      auto& events = open->second.events;
      if (events.empty()) return deviceError(ENOENT);
      auto* event = static_cast<v4l2_event*>(argument);
      *event = {};
      event->type = kClientUsageEvent;
      std::memcpy(event->u.data, &events.front(), sizeof(uint32_t));
      events.erase(events.begin());
      event->pending = static_cast<uint32_t>(events.size());
      // One read resets the whole eventfd counter, so it must wait for the last event; draining
      // earlier would hide the remaining ones from poll().
      if (events.empty()) {
        uint64_t count;
        [[maybe_unused]] ssize_t drained = read(open->second.signal, &count, sizeof count);
      }
      return {};
    }
    case VIDIOC_QUERYCAP: {
      auto* capability = static_cast<v4l2_capability*>(argument);
      *capability = {};
      // The structure was zeroed and one byte is held back, so even a name too long for the field
      // stays terminated.
      std::strncpy(reinterpret_cast<char*>(capability->driver), node.driver.c_str(), sizeof capability->driver - 1);
      std::strncpy(reinterpret_cast<char*>(capability->card), node.card.c_str(), sizeof capability->card - 1);
      const uint32_t caps = answeredCaps(node);
      capability->device_caps = caps;
      capability->capabilities = caps | V4L2_CAP_DEVICE_CAPS;
      return {};
    }
    case VIDIOC_S_FMT: {
      auto* format = static_cast<v4l2_format*>(argument);
      // Recorded before the checks and before the answer overwrites it, so formatsSet() holds what
      // was asked for, refused requests included.
      formats_.push_back(*format);
      if (node.formatError) return deviceError(node.formatError);
      if (format->type != V4L2_BUF_TYPE_VIDEO_OUTPUT) return deviceError(EINVAL);
      // As the driver does: the line length and image size follow from the width.
      format->fmt.pix.bytesperline = format->fmt.pix.width * 2;
      // For 1280 × 720 that is 2560 bytes a line and 1,843,200 for the image. adjustFormat runs
      // after this and can replace both figures.
      format->fmt.pix.sizeimage = format->fmt.pix.bytesperline * format->fmt.pix.height;
      if (node.adjustFormat) node.adjustFormat(format->fmt.pix);
      return {};
    }
    case VIDIOC_S_PARM:
      parameters_.push_back(*static_cast<v4l2_streamparm*>(argument));
      return {};
    default:
      return deviceError(ENOTTY);
  }
}

Result<size_t> FakeLoopbackDevice::writeBytes(int fd, const void* data, size_t size) {
  std::unique_lock lock(mutex_);
  if (writeDuration_.count() > 0) {
    const auto duration = writeDuration_;
    // The mutex is free during the sleep, so other threads can use the device meanwhile; the
    // duration was copied for that reason.
    lock.unlock();
    std::this_thread::sleep_for(duration);
    lock.lock();
  }
  unblocked_.wait(lock, [this] { return !writesBlocked_; });
  // Looked up only after the waits, since the descriptor may have been closed while the mutex was
  // free. Errors set during a wait also take effect for this write.
  auto open = descriptors_.find(fd);
  if (open == descriptors_.end()) return deviceError(EBADF);
  if (writeError_) return deviceError(writeError_);
  const auto* bytes = static_cast<const uint8_t*>(data);
  Node& node = nodes_.at(open->second.path);
  // The driver's buffers hold the image from now on; an opener that never streamed is no writer.
  if (node.exclusiveCaps) {
    node.readyForOutput = false;
    // Raised only from zero, so repeated writes do not add up and a single STREAMOFF still ends
    // what they started.
    if (node.readyForCapture == 0) node.readyForCapture = 1;
  }
  note("write", open->second.path);
  if (keepImages_) {
    writes_.push_back({open->second.path, std::vector<uint8_t>(bytes, bytes + size)});
  } else {
    // Reuses one buffer for the copy. The entry below keeps just the path, so writeCount() stays
    // right without the memory growing by an image each time.
    scratch_.assign(bytes, bytes + size);
    writes_.push_back({open->second.path, {}});
  }
  return size;
}

// Holds the mutex only to find the eventfd, so that setReaders() can run and signal it during
// poll(). A negative `fd` waits on `wakeFd` alone.
Result<int> FakeLoopbackDevice::waitForEvent(int fd, int wakeFd, int timeoutMs) {
  int signal = -1;
  {
    std::lock_guard lock(mutex_);
    auto open = descriptors_.find(fd);
    if (fd >= 0 && open == descriptors_.end()) return deviceError(EBADF);
    if (open != descriptors_.end()) signal = open->second.signal;
  }
  pollfd fds[2] = {{wakeFd, POLLIN, 0}, {signal, POLLIN, 0}};
  const int ready = poll(fds, signal >= 0 ? 2 : 1, timeoutMs);
  if (ready < 0) return deviceError(errno);
  // Both bits can be set at once, and 0 means the time ran out. Neither descriptor is read here,
  // so each stays readable until someone drains it.
  return ((fds[0].revents & POLLIN) ? kWoken : 0) | ((signal >= 0 && (fds[1].revents & POLLIN)) ? kDeviceEvent : 0);
}

Result<int> FakeLoopbackDevice::countOpeners(const std::string& path) {
  std::lock_guard lock(mutex_);
  auto node = nodes_.find(path);
  if (node == nodes_.end()) return deviceError(ENOENT);
  // Readers count as one opener each, and descriptors opened through this object are added: one
  // reader plus the writer's own descriptor gives 2.
  int openers = node->second.readers;
  for (const auto& [fd, descriptor] : descriptors_) openers += descriptor.path == path;
  return openers;
}

Result<int> FakeLoopbackDevice::watchOpenings(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (!nodes_.count(path)) return deviceError(ENOENT);
  const int watch = nextWatch_++;
  watches_[watch] = {path, false};
  return watch;
}

bool FakeLoopbackDevice::readOpenings(int watch) {
  std::lock_guard lock(mutex_);
  auto it = watches_.find(watch);
  if (it == watches_.end()) return false;
  // Reads and clears the flag in one step, so several changes between two calls are told once.
  return std::exchange(it->second.second, false);
}

void FakeLoopbackDevice::closeWatch(int watch) {
  std::lock_guard lock(mutex_);
  watches_.erase(watch);
}

}  // namespace tamberlo::v4l2out::testing
