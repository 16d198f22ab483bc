#include "platform/cmio/wire/unix_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tamberlo::cmio {
namespace {

Result<sockaddr_un> makeAddress(const std::string& path) {
  sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path)
    return posixError(ENAMETOOLONG, "socket path is empty or too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// Keeps the first descriptor that came with a message and closes every other one; anything but
// plain descriptors (or descriptors cut off for want of room) marks the datagram.
void takeDescriptors(msghdr& msg, Datagram& datagram) {
  for (cmsghdr* cmsg = CMSG_FIRSTHDR(&msg); cmsg; cmsg = CMSG_NXTHDR(&msg, cmsg)) {
    if (cmsg->cmsg_level != SOL_SOCKET || cmsg->cmsg_type != SCM_RIGHTS) {
      datagram.extraDescriptors = true;
      continue;
    }
    const size_t count = (cmsg->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(cmsg) + i * sizeof(int), sizeof fd);
      if (!datagram.fd.valid()) {
        datagram.fd.reset(fd);
      } else {
        close(fd);
        datagram.extraDescriptors = true;
      }
    }
  }
  if (msg.msg_flags & MSG_CTRUNC) datagram.extraDescriptors = true;
}

}  // namespace

Result<SendResult> sendDatagram(int socket, const void* data, size_t size, int fd) {
  iovec iov{const_cast<void*>(data), size};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  if (fd >= 0) {
    std::memset(control, 0, sizeof control);
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
    cmsg->cmsg_level = SOL_SOCKET;
    cmsg->cmsg_type = SCM_RIGHTS;
    cmsg->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(cmsg), &fd, sizeof fd);
  }
  while (true) {
    const ssize_t sent = sendmsg(socket, &msg, MSG_NOSIGNAL);
    if (sent == static_cast<ssize_t>(size)) return SendResult::Sent;
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return SendResult::WouldBlock;
    // A datagram socket sends all or nothing, so a short send is a broken one.
    return sent < 0 ? errnoError("sendmsg") : errnoError("sendmsg", EIO);
  }
}

Result<ReceiveResult> receiveDatagram(int socket, Datagram& datagram) {
  // Room for a few descriptors, so a peer that sends several is noticed and all are closed.
  constexpr int kRoom = 8;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kRoom)];
  iovec iov{datagram.data, datagram.capacity};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  datagram.size = 0;
  datagram.truncated = false;
  datagram.extraDescriptors = false;
  datagram.fd.reset();
  ssize_t got;
  bool reset = false;
  for (;;) {
    got = recvmsg(socket, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    if (got >= 0 || errno == EINTR) {
      if (got >= 0) break;
      continue;
    }
    // A peer that closed with our last message unread leaves a reset ahead of what it sent
    // before closing (a refusal, say); the reset is told once, so the next read gets those.
    if (errno != ECONNRESET || reset) break;
    reset = true;
  }
  if (got < 0) {
    if (reset) return ReceiveResult::Closed;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return ReceiveResult::WouldBlock;
    if (errno == ECONNRESET) return ReceiveResult::Closed;
    return errnoError("recvmsg");
  }
  takeDescriptors(msg, datagram);
  if (got == 0 && !datagram.fd.valid()) return ReceiveResult::Closed;
  datagram.size = static_cast<size_t>(got);
  datagram.truncated = (msg.msg_flags & MSG_TRUNC) != 0;
  return ReceiveResult::Received;
}

Result<PeerCredentials> readPeerCredentials(int socket) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return errnoError("SO_PEERCRED");
  if (length != sizeof cred) return errnoError("SO_PEERCRED", EINVAL);
  return PeerCredentials{cred.pid, cred.uid};
}

bool peerIsAllowed(const PeerCredentials& peer, uid_t ownUid) {
  return peer.uid != static_cast<uid_t>(-1) && peer.uid == ownUid;
}

Result<UniqueFd> listenAt(const std::string& path) {
  // Bound and listening under a temporary name, then renamed into place: a client that finds the
  // socket file can always connect, never meeting a socket that is bound but not yet listening.
  const std::string temporary = path + ".new";
  if (auto checked = makeAddress(path); !checked) return std::move(checked).error();
  auto address = makeAddress(temporary);
  if (!address) return std::move(address).error();
  UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return errnoError("socket");
  for (const std::string& stale : {path, temporary}) {
    struct stat st {};
    if (lstat(stale.c_str(), &st) != 0) continue;
    if (!S_ISSOCK(st.st_mode)) return posixError(EEXIST, stale + " exists and is not a socket");
    unlink(stale.c_str());
  }
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&*address), sizeof *address) != 0)
    return errnoError("bind " + temporary);
  chmod(temporary.c_str(), 0600);
  if (listen(fd.get(), 64) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
    Error error = errnoError("listen on " + path);
    unlink(temporary.c_str());
    return error;
  }
  return fd;
}

Result<UniqueFd> connectTo(const std::string& path) {
  auto address = makeAddress(path);
  if (!address) return std::move(address).error();
  UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return errnoError("socket");
  int rc;
  do {
    rc = connect(fd.get(), reinterpret_cast<sockaddr*>(&*address), sizeof *address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return errnoError("connect " + path);
  return fd;
}

Result<UniqueFd> socketFromSystemd() {
  const char* pidText = std::getenv("LISTEN_PID");
  const char* fdsText = std::getenv("LISTEN_FDS");
  if (!pidText || !fdsText) return UniqueFd();
  if (std::strtol(pidText, nullptr, 10) != static_cast<long>(getpid())) return UniqueFd();
  if (std::strtol(fdsText, nullptr, 10) < 1) return UniqueFd();
  constexpr int kFirstListenFd = 3;
  // Consumed: children must not believe the sockets are theirs.
  unsetenv("LISTEN_PID");
  unsetenv("LISTEN_FDS");
  unsetenv("LISTEN_FDNAMES");
  int type = 0, listening = 0;
  socklen_t length = sizeof type;
  sockaddr_storage address{};
  socklen_t addressLength = sizeof address;
  if (getsockopt(kFirstListenFd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET ||
      getsockopt(kFirstListenFd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &(length = sizeof listening)) != 0 ||
      !listening || getsockname(kFirstListenFd, reinterpret_cast<sockaddr*>(&address), &addressLength) != 0 ||
      address.ss_family != AF_UNIX)
    return posixError(ENOTSOCK, "the socket systemd passed is not a listening Unix SEQPACKET socket");
  fcntl(kFirstListenFd, F_SETFD, FD_CLOEXEC);
  fcntl(kFirstListenFd, F_SETFL, fcntl(kFirstListenFd, F_GETFL) | O_NONBLOCK);
  return UniqueFd(kFirstListenFd);
}

}  // namespace tamberlo::cmio
