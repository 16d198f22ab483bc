// The application's way into the camera, shared by the feeder and `tamberlo-camera feed`:
// find the device by its uid, its input stream by direction, take that stream's buffer queue,
// start the stream, and push frames into it; stop the stream at the end.
//
// Threads: one owner thread calls everything; each call is at most a few round trips to the
// service and never waits for the extension to take a frame. Pushed samples refer to the
// caller's frame; no pixel is copied.
// Failures: connect() says at which step it failed and with which status; push() returns the
// queue's status; lostReason() tells, without a round trip, that the service went away or that
// another program took the input over.
#pragma once

#include <string>

#include "platform/cmio/cmio_client.h"
#include "platform/cmio/object_search.h"
#include "platform/media/sample_buffer.h"

namespace tamberlo::cmio {

class InputStreamWriter {
 public:
  enum class Step { Connected, DeviceNotFound, NoInputStream, QueueRefused, StartRefused };
  struct Outcome {
    Step step = Step::DeviceNotFound;
    ObjectID device = 0;        // set once the device was found
    InputStreamSearch search;   // its streams and their directions, once the device was found
    OSStatus status = kNoError;  // why the queue or the start was refused
  };

  InputStreamWriter() = default;
  ~InputStreamWriter();
  InputStreamWriter(const InputStreamWriter&) = delete;
  InputStreamWriter& operator=(const InputStreamWriter&) = delete;

  // Runs the whole sequence; does nothing but report Connected when already connected.
  Outcome connect(const std::string& deviceUID);
  bool isConnected() const { return queue_ != nullptr; }
  ObjectID deviceID() const { return device_; }
  ObjectID streamID() const { return stream_; }

  // Enqueues `frame` with presentation time now, unless the queue is full
  // (kSimpleQueueQueueIsFull at once, nothing sent). kHardwareNotRunningError when not connected.
  OSStatus push(const media::Frame& frame, const media::VideoFormatDescription& description,
                media::MediaTime duration);
  // kNoError while pushing can work; kHardwareNotRunningError once the service went away,
  // kDevicePermissionsError once another program took the input stream over.
  OSStatus lostReason() const;

  // Stops the stream when this writer still owns it, and lets go of the queue.
  void disconnect();
  // Lets go of the queue without a word to the service (it is gone, or no longer ours).
  void abandon();

 private:
  SimpleQueueRef queue_;
  ObjectID device_ = 0;
  ObjectID stream_ = 0;
};

// A status code in words, for logs and status texts: "the camera service is not running".
std::string statusText(OSStatus status);

}  // namespace tamberlo::cmio
