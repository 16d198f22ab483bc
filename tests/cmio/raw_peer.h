// A peer that speaks the camera service's wire protocol by hand, to send what no honest client
// would: garbage, truncated messages, bad descriptors, frames of the wrong size.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/cmio/unix_socket.h"
#include "platform/cmio/wire_protocol.h"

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
// service lets one process hold), from construction until it is destroyed.
class IdleCrowd {
 public:
  IdleCrowd(const std::string& socketPath, int count);
  ~IdleCrowd();
  IdleCrowd(const IdleCrowd&) = delete;
  IdleCrowd& operator=(const IdleCrowd&) = delete;
  // True once its connections are greeted.
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace tamberlo::testing
