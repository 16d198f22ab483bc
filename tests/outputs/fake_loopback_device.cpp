#include "tests/outputs/fake_loopback_device.h"

#include <cerrno>
#include <cstring>

namespace tamberlo::v4l2out::testing {

void FakeLoopbackDevice::addNode(const std::string& path, Node node) {
  std::lock_guard lock(mutex_);
  nodes_[path] = std::move(node);
}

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
    std::lock_guard lock(mutex_);
    writesBlocked_ = blocked;
  }
  unblocked_.notify_all();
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

int FakeLoopbackDevice::openDevice(const std::string& path) {
  std::lock_guard lock(mutex_);
  opened_.push_back(path);
  ++lookups_;
  auto it = nodes_.find(path);
  if (it == nodes_.end() || !it->second.listed) return -ENOENT;
  if (it->second.openError) return -it->second.openError;
  const int fd = nextDescriptor_++;
  descriptors_[fd] = path;
  return fd;
}

void FakeLoopbackDevice::closeDevice(int fd) {
  std::lock_guard lock(mutex_);
  descriptors_.erase(fd);
}

int FakeLoopbackDevice::control(int fd, unsigned long request, void* argument) {
  std::lock_guard lock(mutex_);
  auto open = descriptors_.find(fd);
  if (open == descriptors_.end()) return -EBADF;
  const Node& node = nodes_.at(open->second);
  switch (request) {
    case VIDIOC_QUERYCAP: {
      auto* capability = static_cast<v4l2_capability*>(argument);
      *capability = {};
      std::strncpy(reinterpret_cast<char*>(capability->driver), node.driver.c_str(), sizeof capability->driver - 1);
      std::strncpy(reinterpret_cast<char*>(capability->card), node.card.c_str(), sizeof capability->card - 1);
      capability->device_caps = node.deviceCaps;
      capability->capabilities = node.deviceCaps | V4L2_CAP_DEVICE_CAPS;
      return 0;
    }
    case VIDIOC_S_FMT: {
      auto* format = static_cast<v4l2_format*>(argument);
      formats_.push_back(*format);
      if (node.formatError) return -node.formatError;
      if (format->type != V4L2_BUF_TYPE_VIDEO_OUTPUT) return -EINVAL;
      // As the driver does: the line length and image size follow from the width.
      format->fmt.pix.bytesperline = format->fmt.pix.width * 2;
      format->fmt.pix.sizeimage = format->fmt.pix.bytesperline * format->fmt.pix.height;
      if (node.adjustFormat) node.adjustFormat(format->fmt.pix);
      return 0;
    }
    case VIDIOC_S_PARM:
      parameters_.push_back(*static_cast<v4l2_streamparm*>(argument));
      return 0;
    default:
      return -ENOTTY;
  }
}

ssize_t FakeLoopbackDevice::writeBytes(int fd, const void* data, size_t size) {
  std::unique_lock lock(mutex_);
  unblocked_.wait(lock, [this] { return !writesBlocked_; });
  auto open = descriptors_.find(fd);
  if (open == descriptors_.end()) return -EBADF;
  if (writeError_) return -writeError_;
  const auto* bytes = static_cast<const uint8_t*>(data);
  writes_.push_back({open->second, std::vector<uint8_t>(bytes, bytes + size)});
  return static_cast<ssize_t>(size);
}

}  // namespace tamberlo::v4l2out::testing
