// A frame sink made of a function, for tests and benchmarks that only watch what comes out of a
// joint (the application's own joints are named classes, see platform/media/frame_sink.h).
#pragma once

#include <functional>
#include <utility>

#include "platform/media/frame_sink.h"

namespace tamberlo::test {

class FunctionSink final : public media::FrameSink {
 public:
  explicit FunctionSink(std::function<void(const media::Frame&)> function) : function_(std::move(function)) {}
  void frameReady(const media::Frame& frame) override { function_(frame); }

 private:
  std::function<void(const media::Frame&)> function_;
};

}  // namespace tamberlo::test
