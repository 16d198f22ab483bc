// A peer that speaks the camera service's wire protocol by hand, to send what no honest client
// would: garbage, truncated messages, bad descriptors, frames of the wrong size.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/cmio/wire/unix_socket.h"
#include "platform/cmio/wire/wire_protocol.h"

namespace tamberlo::testing {

class RawPeer {
 public:
  explicit RawPeer(const std::string& socketPath);
  bool connected() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }

  bool sendBytes(const void* data, size_t size, const std::vector<int>& fds = {});
  bool send(const cmio::wire::Message& message, const std::vector<int>& fds = {}) {
    return sendBytes(message.bytes, message.size, fds);
  }
  // The next datagram's bytes; absent on time-out or close.
  std::optional<std::string> receive(std::chrono::milliseconds timeout);
  // The reply to a request with this id (skipping frames and notes).
  std::optional<std::string> replyTo(uint32_t requestID, std::chrono::milliseconds timeout);
  bool hello();
  // True when the service closed the connection within the time-out.
  bool waitForClose(std::chrono::milliseconds timeout);
  // Datagrams skipped while waiting for replies, then those waiting in the socket right now.
  std::vector<std::string> drain();

 private:
  UniqueFd fd_;
  std::vector<std::string> skipped_;
};

// Another process that holds up to `count` greeted connections doing nothing (as many as the
// service lets one process hold), from construction until it is destroyed. With `start`, each
// starts that stream (and then reads nothing), so none is ever the one to make room.
class IdleCrowd {
 public:
  IdleCrowd(const std::string& socketPath, int count, std::optional<cmio::wire::StreamRequest> start = std::nullopt);
  ~IdleCrowd();
  IdleCrowd(const IdleCrowd&) = delete;
  IdleCrowd& operator=(const IdleCrowd&) = delete;
  // True once its connections are greeted (or the service took no more).
  bool ready() const { return ready_; }
  // How many of them the service greeted (255 at most is told).
  int greeted() const { return greeted_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
  int greeted_ = 0;
};

// Another process that connects again and again as fast as it can, until it is destroyed: it
// keeps its last `held` connections open (each greeted without waiting for the answer) and
// closes the oldest for every new one, so beyond its share of the slots every attempt is
// refused or pushes someone out. Only system calls after fork.
class ReconnectStorm {
 public:
  ReconnectStorm(const std::string& socketPath, int held);
  ~ReconnectStorm();
  ReconnectStorm(const ReconnectStorm&) = delete;
  ReconnectStorm& operator=(const ReconnectStorm&) = delete;
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

}  // namespace tamberlo::testing
