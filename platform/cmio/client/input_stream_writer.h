// The application's way into the camera, shared by the feeder and `tamberlo-camera feed`:
// find the device by its uid, its input stream by direction, take that stream's buffer queue,
// start the stream, and push frames into it; stop the stream at the end.
//
// Threads: one owner thread calls everything; each call is at most a few round trips to the
// service and never waits for the extension to take a frame. Pushed samples refer to the
// caller's frame; no pixel is copied.
// Failures: Errors made by statusError (cmio_types.h), so callers decide with isStatus.
// connect() also says, through its Progress, at which step it stopped and what it had found by
// then; push() fails as the queue's enqueue does; usable() tells, without a round trip, that the
// service went away or that another program took the input over.
#pragma once

#include <string>

#include "platform/cmio/client/cmio_client.h"
#include "platform/cmio/client/object_search.h"
#include "platform/media/sample_buffer.h"

namespace tamberlo::cmio {

class InputStreamWriter {
 public:
  enum class Step { FindDevice, FindInputStream, CopyQueue, StartStream };
  // What connect() found on its way, whether or not it got through: for the caller's log and
  // status texts.
  struct Progress {
    Step failedStep = Step::FindDevice;  // meaningful only when connect() failed
    ObjectID device = 0;                 // set once the device was found
    InputStreamSearch search;            // its streams and their directions, once the device was found
  };

  InputStreamWriter() = default;
  ~InputStreamWriter();
  InputStreamWriter(const InputStreamWriter&) = delete;
  InputStreamWriter& operator=(const InputStreamWriter&) = delete;

  // Runs the whole sequence; does nothing but succeed when already connected. Fails with
  // ServiceStatus::NoSuchDevice when no device has the uid, ServiceStatus::NoSuchStream when it has no
  // input stream, and with the service's status when it refuses the queue or the start.
  Result<void> connect(const std::string& deviceUID, Progress* progress = nullptr);
  bool isConnected() const { return queue_ != nullptr; }
  ObjectID deviceID() const { return device_; }
  ObjectID streamID() const { return stream_; }

  // Enqueues `frame` with presentation time now, unless the queue is full
  // (ServiceStatus::QueueFull at once, nothing sent). ServiceStatus::NotRunning when not connected.
  Result<void> push(const media::Frame& frame, const media::VideoFormatDescription& description,
                    media::MediaTime duration);
  // Success while pushing can work; ServiceStatus::NotRunning once the service went away (or when
  // not connected), ServiceStatus::TakenOver once another program took the input stream over.
  Result<void> usable() const;

  // Stops the stream when this writer still owns it, and lets go of the queue.
  void disconnect();
  // Lets go of the queue without a word to the service (it is gone, or no longer ours).
  void abandon();

 private:
  SimpleQueueRef queue_;
  ObjectID device_ = 0;
  ObjectID stream_ = 0;
};

}  // namespace tamberlo::cmio
