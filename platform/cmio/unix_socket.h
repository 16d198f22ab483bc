// Unix SEQPACKET sockets for the camera service: descriptors with RAII, datagrams that carry at
// most one descriptor, peer credentials, and systemd socket activation.
//
// Threads: every function is safe to call from any thread; a socket may be written by several
// threads at once (each datagram is sent whole).
// Failures: functions return false / an invalid descriptor and a reason through `error`.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "platform/base/unique_fd.h"

namespace tamberlo::cmio {

enum class SendResult { Sent, WouldBlock, Failed };

// Sends one datagram, with `fd` attached as SCM_RIGHTS when it is not -1. The descriptor stays
// the caller's. Never raises SIGPIPE. On a non-blocking socket a full socket gives WouldBlock.
SendResult sendDatagram(int socket, const void* data, size_t size, int fd = -1);

enum class ReceiveResult { Received, WouldBlock, Closed, Failed };

struct Datagram {
  unsigned char* data = nullptr;  // caller's buffer
  size_t capacity = 0;
  size_t size = 0;
  bool truncated = false;        // the datagram was longer than the buffer
  bool extraDescriptors = false;  // more than one descriptor, or descriptors of another kind
  UniqueFd fd;                   // the one descriptor that came along, if any
};
// Receives one datagram. Every descriptor beyond the first is closed at once.
ReceiveResult receiveDatagram(int socket, Datagram& datagram);

// The user id of the process at the other end (SO_PEERCRED); -1 when it cannot be read.
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = static_cast<uid_t>(-1);
};
bool readPeerCredentials(int socket, PeerCredentials* credentials);
// The rule for who may talk to the camera: only the user this process runs as.
bool peerIsAllowed(const PeerCredentials& peer, uid_t ownUid);

// A listening SEQPACKET socket bound to path (a stale socket file there is replaced).
UniqueFd listenAt(const std::string& path, std::string* error);
// A connected SEQPACKET socket, blocking.
UniqueFd connectTo(const std::string& path, std::string* error);

// The listening socket systemd handed over (LISTEN_PID/LISTEN_FDS, first descriptor 3), checked
// to be a listening Unix SEQPACKET socket; invalid when there is none.
UniqueFd socketFromSystemd(std::string* error);

}  // namespace tamberlo::cmio
