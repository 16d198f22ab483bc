// Where a camera's pictures go: whoever takes them from a capture session is a CaptureSink, so
// the road of a picture from the camera to the window can be followed in the code.
//
// Threads: captured() runs where the sink was registered to be called: on a serial queue, one
// picture at a time, or right on the camera's capture thread as each picture is made. There it
// must return at once (hand the picture on, never wait), or it holds back the camera.
// Ownership: a session shares its sink; a picture is shared by reference and never written.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "platform/media/sample_buffer.h"

namespace tamberlo::capture {

class CaptureSink {
 public:
  virtual ~CaptureSink() = default;
  virtual void captured(const media::SampleBufferRef& sample) = 0;
};

// A sink that calls a function: for tests and benchmarks that only count, keep or time pictures.
class CallbackSink final : public CaptureSink {
 public:
  using Callback = std::function<void(const media::SampleBufferRef& sample)>;
  explicit CallbackSink(Callback callback) : callback_(std::move(callback)) {}
  void captured(const media::SampleBufferRef& sample) override {
    if (callback_) callback_(sample);
  }

 private:
  Callback callback_;
};

inline std::shared_ptr<CaptureSink> callbackSink(CallbackSink::Callback callback) {
  return std::make_shared<CallbackSink>(std::move(callback));
}

}  // namespace tamberlo::capture
