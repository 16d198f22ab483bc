#include "app/recording/shared_capture_backend.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tamberlo::recording {
// Named rather than anonymous: SharedCaptureBackend::Hub, a member of a class every file can see,
// holds these.
namespace shared_capture {

// One reader of a shared camera.
struct Subscriber {
  std::mutex mutex;  // guards sink, queue and active against the fan-out
  std::shared_ptr<capture::CaptureSink> sink;
  dispatch::DispatchQueue* queue = nullptr;  // null: the sink runs on the capture thread
  bool active = true;
  std::atomic<int> inFlight{0};
};

// One open camera and those who read it.
struct Share {
  capture::CaptureDeviceRef device;
  std::unique_ptr<RunningCapture> below;
  std::mutex mutex;  // guards subscribers
  std::vector<std::shared_ptr<Subscriber>> subscribers;

  // On the camera's capture thread, for each of its frames: every hand-on only posts or stores.
  void fanOut(const media::SampleBufferRef& sample) {
    std::vector<std::shared_ptr<Subscriber>> readers;
    {
      std::lock_guard lock(mutex);
      readers = subscribers;
    }
    for (const std::shared_ptr<Subscriber>& reader : readers) {
      std::lock_guard lock(reader->mutex);
      // Held while handing on: once stopRunning has cleared `active`, nothing more reaches it.
      if (!reader->active || !reader->sink) continue;
      if (!reader->queue) {
        reader->sink->captured(sample);
        continue;
      }
      if (reader->inFlight.load() > 0) continue;  // still busy with the last one: this one is late
      reader->inFlight.fetch_add(1);
      reader->queue->async([reader, sample] {
        std::shared_ptr<capture::CaptureSink> sink;
        {
          std::lock_guard lock(reader->mutex);
          if (reader->active) sink = reader->sink;
        }
        if (sink) sink->captured(sample);
        reader->inFlight.fetch_sub(1);
      });
    }
  }
};

// The camera's own sink: held by the session below, so it holds its share only weakly.
class ShareSink final : public capture::CaptureSink {
 public:
  explicit ShareSink(std::weak_ptr<Share> share) : share_(std::move(share)) {}
  void captured(const media::SampleBufferRef& sample) override {
    if (const std::shared_ptr<Share> alive = share_.lock()) alive->fanOut(sample);
  }

 private:
  std::weak_ptr<Share> share_;
};

}  // namespace shared_capture

using shared_capture::Share;
using shared_capture::ShareSink;
using shared_capture::Subscriber;

struct SharedCaptureBackend::Hub {
  // Held while a camera is opened or closed, so two sessions never open the same camera twice;
  // the opening is short (the camera is only started, frames come later).
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Share>> shares;
  std::atomic<int> opened{0};

  void leave(const std::shared_ptr<Share>& share, const std::shared_ptr<Subscriber>& reader) {
    {
      std::lock_guard lock(reader->mutex);
      reader->active = false;
      reader->sink = nullptr;
      reader->queue = nullptr;
    }
    std::unique_ptr<RunningCapture> closing;
    {
      std::lock_guard lock(mutex);
      bool empty = false;
      {
        std::lock_guard shareLock(share->mutex);
        std::erase(share->subscribers, reader);
        empty = share->subscribers.empty();
      }
      if (!empty) return;
      closing = std::move(share->below);
      const auto it = shares.find(share->device->uniqueID());
      if (it != shares.end() && it->second == share) shares.erase(it);
      // Stopped while the lock is held: a session opening the camera again waits for it to close.
      if (closing) closing->stopRunning();
      closing.reset();
    }
  }
};

namespace {

class SharedRunningCapture final : public RunningCapture {
 public:
  SharedRunningCapture(std::shared_ptr<SharedCaptureBackend::Hub> hub, std::shared_ptr<Share> share,
                       std::shared_ptr<Subscriber> reader)
      : hub_(std::move(hub)), share_(std::move(share)), reader_(std::move(reader)) {}
  ~SharedRunningCapture() override { stopRunning(); }

  void stopRunning() override {
    if (!reader_) return;
    hub_->leave(share_, reader_);
    reader_.reset();
  }

  bool isRunning() const override {
    if (!reader_) return false;
    std::lock_guard lock(hub_->mutex);
    return share_->below && share_->below->isRunning();
  }

 private:
  std::shared_ptr<SharedCaptureBackend::Hub> hub_;
  std::shared_ptr<Share> share_;
  std::shared_ptr<Subscriber> reader_;
};

}  // namespace

SharedCaptureBackend::SharedCaptureBackend(std::shared_ptr<CaptureBackend> below)
    : below_(std::move(below)), hub_(std::make_shared<Hub>()) {}

SharedCaptureBackend::~SharedCaptureBackend() = default;

std::unique_ptr<RunningCapture> SharedCaptureBackend::openSession(const capture::CaptureDeviceRef& device,
                                                                  std::shared_ptr<capture::CaptureSink> sink,
                                                                  dispatch::DispatchQueue* queue) {
  Result<std::unique_ptr<RunningCapture>> started = startSession(device, std::move(sink), queue);
  return started ? std::move(*started) : nullptr;
}

Result<std::unique_ptr<RunningCapture>> SharedCaptureBackend::startSession(const capture::CaptureDeviceRef& device,
                                                                           std::shared_ptr<capture::CaptureSink> sink,
                                                                           dispatch::DispatchQueue* queue) {
  if (!device) return posixError(EINVAL, "no camera");
  if (!sink) return posixError(EINVAL, "no sink for the camera's pictures");
  auto reader = std::make_shared<Subscriber>();
  reader->sink = std::move(sink);
  reader->queue = queue;

  std::lock_guard lock(hub_->mutex);
  std::shared_ptr<Share>& share = hub_->shares[device->uniqueID()];
  if (share && share->below && !share->below->isRunning()) {
    // The camera stopped on its own (it was unplugged, say): whoever asks now opens it anew, and
    // those still reading it get the new pictures as well.
    share->below->stopRunning();
    share->below.reset();
  }
  if (!share) {
    share = std::make_shared<Share>();
    share->device = device;
  }
  if (!share->below) {
    // Handed on right on the camera's capture thread: each reader has its own queue and late
    // rule, or is itself a latest-frame slot.
    Result<std::unique_ptr<RunningCapture>> opened =
        below_->startSession(device, std::make_shared<ShareSink>(std::weak_ptr<Share>(share)), nullptr);
    if (!opened) {
      bool unused = false;
      {
        std::lock_guard shareLock(share->mutex);
        unused = share->subscribers.empty();
      }
      if (unused) hub_->shares.erase(device->uniqueID());
      return std::move(opened).error();
    }
    share->below = std::move(*opened);
    hub_->opened.fetch_add(1);
  }
  {
    std::lock_guard shareLock(share->mutex);
    share->subscribers.push_back(reader);
  }
  return std::unique_ptr<RunningCapture>(std::make_unique<SharedRunningCapture>(hub_, share, std::move(reader)));
}

int SharedCaptureBackend::openCameras() const {
  std::lock_guard lock(hub_->mutex);
  int open = 0;
  for (const auto& [id, share] : hub_->shares) open += share->below ? 1 : 0;
  return open;
}

int SharedCaptureBackend::camerasOpened() const { return hub_->opened.load(); }

}  // namespace tamberlo::recording
