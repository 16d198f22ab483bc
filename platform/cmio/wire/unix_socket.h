// Unix SEQPACKET sockets for the camera service: descriptors with RAII, datagrams that carry at
// most one descriptor, peer credentials, and systemd socket activation.
//
// Threads: every function is safe to call from any thread; a socket may be written by several
// threads at once (each datagram is sent whole).
// Failures: an Error whose code is the errno value (posix domain) of the call that failed and whose
// message
// names that call (and the path, where there is one). A full socket or a peer that hung up is an
// outcome, not a failure.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "platform/base/error.h"
#include "platform/base/unique_fd.h"

namespace tamberlo::cmio {

enum class SendResult { Sent, WouldBlock };

// Sends one datagram, with `fd` attached as SCM_RIGHTS when it is not -1. The descriptor stays
// the caller's. Never raises SIGPIPE. On a non-blocking socket a full socket gives WouldBlock.
Result<SendResult> sendDatagram(int socket, const void* data, size_t size, int fd = -1);
// True when the datagram went out (for callers to whom a full socket and a broken one are alike).
inline bool wasSent(const Result<SendResult>& result) { return result && *result == SendResult::Sent; }

enum class ReceiveResult { Received, WouldBlock, Closed };

struct Datagram {
  unsigned char* data = nullptr;  // caller's buffer
  size_t capacity = 0;
  size_t size = 0;
  bool truncated = false;        // the datagram was longer than the buffer
  bool extraDescriptors = false;  // more than one descriptor, or descriptors of another kind
  UniqueFd fd;                   // the one descriptor that came along, if any
};
// Receives one datagram. Every descriptor beyond the first is closed at once. Closed: the peer
// hung up (or reset the connection).
Result<ReceiveResult> receiveDatagram(int socket, Datagram& datagram);

// The process at the other end (SO_PEERCRED). A default value (uid -1) stands for one whose
// credentials could not be read, and is never allowed.
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = static_cast<uid_t>(-1);
};
Result<PeerCredentials> readPeerCredentials(int socket);
// The rule for who may talk to the camera: only the user this process runs as.
bool peerIsAllowed(const PeerCredentials& peer, uid_t ownUid);

// A listening SEQPACKET socket bound to path (a stale socket file there is replaced). The
// descriptor is the caller's.
Result<UniqueFd> listenAt(const std::string& path);
// A connected SEQPACKET socket, blocking. The descriptor is the caller's.
Result<UniqueFd> connectTo(const std::string& path);

// The listening socket systemd handed over (LISTEN_PID/LISTEN_FDS, first descriptor 3), checked
// to be a listening Unix SEQPACKET socket; an invalid descriptor when none was handed over, an
// Error (code ENOTSOCK) when what was handed over is not such a socket.
Result<UniqueFd> socketFromSystemd();

}  // namespace tamberlo::cmio
