/*
 * Runs one camera on a thread of its own and hands each picture to the one output. An input is
 * claimed when added and released in the destructor, once the thread is joined. startRunning
 * blocks until the new thread reports whether the source started; that thread then loops in
 * capture until stopRequested_ is set or the source is lost. The source is started, read and
 * stopped on the capture thread.
 */
#include "platform/capture/capture_session.h"

#include <cerrno>
#include <future>

#include "platform/capture/frame_source.h"
#include "platform/log/log.h"
#include "platform/base/named_thread.h"

namespace tamberlo::capture {
namespace {

// Short enough that stopRunning never waits long for the capture thread.
constexpr int kReadTimeoutMs = 100;

const log::Logger& logger() { return log::appLogger("capture"); }

}  // namespace

CaptureSession::~CaptureSession() {
  stopRunning();
  // Released only after the join in stopRunning, so no other session can claim the camera while
  // this thread still reads it.
  if (input_) input_->claimed_ = false;
}

bool CaptureSession::canAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const {
  return input && input->source_ && !input->claimed_ && !input_ && !running_;
}

bool CaptureSession::canAddOutput(const std::shared_ptr<VideoDataOutput>& output) const {
  return output && output->hasValidSettings() && !output_ && !running_;
}

void CaptureSession::addInput(const std::shared_ptr<CaptureDeviceInput>& input) {
  if (!canAddInput(input)) return;
  input_ = input;
  input_->claimed_ = true;
}

void CaptureSession::addOutput(const std::shared_ptr<VideoDataOutput>& output) {
  if (canAddOutput(output)) output_ = output;
}

Result<void> CaptureSession::startRunning() {
  if (running_) return {};
  if (!input_ || !output_ || !input_->source_) return posixError(EINVAL, "the session has no input or no output");
  // A capture thread that ended on its own (camera gone) is collected before a new one starts.
  if (thread_.joinable()) thread_.join();
  // The source is started on the capture thread itself; startRunning waits for the verdict.
  std::promise<Result<void>> started;
  auto verdict = started.get_future();
  // Cleared before the thread exists: a true left by an earlier stopRunning would end the loop
  // before its first read.
  stopRequested_ = false;
  // started lives on the caller's stack, so the thread must not use it after set_value, which lets
  // the caller go on.
  thread_ = startNamedThread("tamberlo.webcam", [this, &started] {
    const VideoSettings& settings = output_->videoSettings();
    Result<void> streaming = input_->source_->start(settings.width, settings.height);
    if (!streaming) {
      input_->source_->stop();
      Error error = std::move(streaming).error();
      if (error.message.empty()) error.message = "the camera does not start";
      started.set_value(std::move(error));
      return;
    }
    started.set_value({});
    capture();
  });
  Result<void> outcome = verdict.get();
  if (!outcome) {
    thread_.join();
    logger().error("capture from %s failed: %s", input_->device()->localizedName().c_str(),
                   outcome.error().message.c_str());
    return outcome;
  }
  running_ = true;
  return {};
}

void CaptureSession::stopRunning() {
  stopRequested_ = true;
  if (thread_.joinable()) thread_.join();
  running_ = false;
}

void CaptureSession::capture() {
  FrameSource& source = *input_->source_;
  while (!stopRequested_) {
    auto captured = source.read(kReadTimeoutMs);
    // A read without a picture ends the loop only if the source is lost; otherwise the loop goes
    // round and checks stopRequested_ again.
    if (captured) {
      output_->deliver(std::move(captured->frame), captured->time);
    } else if (source.lost()) {
      logger().error("camera %s stopped: it is gone or unreadable", input_->device()->localizedName().c_str());
      break;
    }
  }
  source.stop();
  running_ = false;
}

}  // namespace tamberlo::capture
