#include "tests/cmio/raw_peer.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace tamberlo::testing {

RawPeer::RawPeer(const std::string& socketPath) {
  if (auto connected = cmio::connectTo(socketPath)) fd_ = std::move(*connected);
}

bool RawPeer::sendBytes(const void* data, size_t size, const std::vector<int>& fds) {
  iovec iov{const_cast<void*>(data), size};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
  if (!fds.empty()) {
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
    cmsg->cmsg_level = SOL_SOCKET;
    cmsg->cmsg_type = SCM_RIGHTS;
    // CMSG_LEN leaves out the trailing padding that CMSG_SPACE counts: for one descriptor on
    // 64-bit Linux the length is 20 while the buffer takes 24.
    cmsg->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(cmsg), fds.data(), sizeof(int) * fds.size());
  }
  // MSG_NOSIGNAL turns a write to a closed peer into an error, so SIGPIPE does not kill the test
  // process.
  return sendmsg(fd_.get(), &msg, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

std::optional<std::string> RawPeer::receive(std::chrono::milliseconds timeout) {
  pollfd p{fd_.get(), POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
  unsigned char buffer[4096];
  cmio::Datagram datagram;
  datagram.data = buffer;
  datagram.capacity = sizeof buffer;
  const auto received = cmio::receiveDatagram(fd_.get(), datagram);
  if (!received || *received != cmio::ReceiveResult::Received) return std::nullopt;
  return std::string(reinterpret_cast<char*>(buffer), datagram.size);
}

std::optional<std::string> RawPeer::replyTo(uint32_t requestID, std::chrono::milliseconds timeout) {
  // One deadline covers the whole wait, so a stream of unrelated messages does not extend it.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    auto message = receive(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    if (!message) return std::nullopt;
    cmio::wire::Header header;
    // Too short to hold a request id: dropped for good, not kept for drain.
    if (message->size() < sizeof header) continue;
    std::memcpy(&header, message->data(), sizeof header);
    if (header.requestID == requestID) return message;
    skipped_.push_back(*message);
  }
  return std::nullopt;
}

bool RawPeer::hello() {
  send(cmio::wire::encode(cmio::wire::Type::Hello, 1,
                          cmio::wire::Hello{static_cast<uint32_t>(cmio::wire::Role::Application), 0}));
  return replyTo(1, std::chrono::seconds(10)).has_value();
}

bool RawPeer::waitForClose(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd_.get(), POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    unsigned char buffer[4096];
    cmio::Datagram datagram;
    datagram.data = buffer;
    datagram.capacity = sizeof buffer;
    const auto result = cmio::receiveDatagram(fd_.get(), datagram);
    // A receive error counts as closed too; a datagram that arrives is thrown away and the wait
    // goes on.
    if (!result || *result == cmio::ReceiveResult::Closed) return true;
  }
  return false;
}

std::vector<std::string> RawPeer::drain() {
  std::vector<std::string> messages;
  messages.swap(skipped_);
  while (auto message = receive(std::chrono::milliseconds(0))) messages.push_back(*message);
  return messages;
}

IdleCrowd::IdleCrowd(const std::string& socketPath, int count, std::optional<cmio::wire::StreamRequest> start) {
  int ready[2];
  if (::pipe(ready) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int i = 0; i < count; ++i) {
      auto peer = std::make_unique<RawPeer>(socketPath);
      if (!peer->hello()) break;
      if (start) {
        peer->send(cmio::wire::encode(cmio::wire::Type::StartStream, 2, *start));
        if (!peer->replyTo(2, std::chrono::seconds(10))) break;
      }
      peers.push_back(std::move(peer));
    }
    const unsigned char greeted = static_cast<unsigned char>(std::min<size_t>(peers.size(), 255));
    [[maybe_unused]] auto written = ::write(ready[1], &greeted, 1);
    for (;;) ::pause();
  }
  unsigned char byte = 0;
  ready_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
  greeted_ = byte;
  ::close(ready[0]);
  ::close(ready[1]);
}

IdleCrowd::~IdleCrowd() {
  // Covers a failed pipe or fork: kill with -1 would signal every process it is allowed to reach.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

ReconnectStorm::ReconnectStorm(const std::string& socketPath, int held) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  const auto hello = cmio::wire::encode(cmio::wire::Type::Hello, 1,
                                        cmio::wire::Hello{static_cast<uint32_t>(cmio::wire::Role::Application), 0});
  std::vector<int> ring(static_cast<size_t>(std::max(held, 1)), -1);
  pid_ = ::fork();
  if (pid_ != 0) return;
  for (size_t i = 0;; i = (i + 1) % ring.size()) {
    if (ring[i] >= 0) ::close(ring[i]);
    ring[i] = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (ring[i] < 0) continue;
    if (::connect(ring[i], reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
      ::send(ring[i], hello.bytes, hello.size, MSG_NOSIGNAL | MSG_DONTWAIT);
  }
}

ReconnectStorm::~ReconnectStorm() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace tamberlo::testing
