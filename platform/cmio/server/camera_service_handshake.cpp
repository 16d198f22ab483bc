// Who the camera service talks to: accepting connections within its limits, refusing the rest
// with a reason, closing connections that never greet, and the greeting itself.
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/cmio/server/camera_service_internal.h"

namespace tamberlo::cmio {
namespace {

constexpr size_t kMaxConnections = 128;
// So that one program cannot take every slot. `tamberlo-camera watch --clients 64` opens 65.
constexpr size_t kMaxConnectionsPerProcess = 72;
// Connections taken in one turn of the loop. Programs that connect again and again as fast as
// they can must not keep the loop from the clients it serves: the rest wait in the backlog (and
// the listening socket stays readable) until the next turn.
constexpr int kAcceptsPerTurn = 16;
// Out of descriptors, the listening socket stays readable while accept fails: accepting pauses
// this long instead of spinning.
constexpr uint64_t kAcceptPauseNs = 200'000'000;

// One kind of line per reason, so that one reason's flood does not hide another's.
std::string refusalKind(uint32_t reason) { return "connections refused (reason " + std::to_string(reason) + ")"; }

}  // namespace

void CameraService::acceptConnections() {
  for (int turn = 0; turn < kAcceptsPerTurn; ++turn) {
    UniqueFd fd(accept4(listenFd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd.valid()) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        pauseAccepting(errno);
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
        peerLog_.log("accept failures", log::Level::Error, "accept failed: %s", std::strerror(errno));
      }
      return;
    }
    // Credentials that cannot be read stay at their default, which is never allowed.
    const auto credentials = readPeerCredentials(fd.get());
    const PeerCredentials peer = credentials ? *credentials : PeerCredentials{};
    size_t limit = 0;
    auto refusal = admissionRefusal(fd, peer, &limit);
    // A full camera makes room: a slot held by a client that streams nothing is no reason to
    // turn away one that wants the camera.
    if (refusal == wire::RefusalReason::TooManyClients && evictForNewcomer(peer.pid, nowNanoseconds()))
      refusal = admissionRefusal(fd, peer, &limit);
    if (refusal) {
      refuse(fd, peer, *refusal, limit);
      continue;
    }
    admit(std::move(fd), peer);
  }
}

// Why a new connection is turned away (and the limit it reached), or nothing to admit it.
std::optional<wire::RefusalReason> CameraService::admissionRefusal(const UniqueFd& fd, const PeerCredentials& peer,
                                                                   size_t* limit) const {
  if (!peerIsAllowed(peer, getuid())) return wire::RefusalReason::AnotherUser;
  // Descriptors are handed out lowest first, so a high one means the table is nearly full.
  if (fd.get() >= firstReservedDescriptor_) {
    *limit = static_cast<size_t>(descriptorLimit_);
    return wire::RefusalReason::OutOfDescriptors;
  }
  // A program at its share is refused before a full camera would make room for it.
  const size_t fromProcess = static_cast<size_t>(std::count_if(
      connections_.begin(), connections_.end(), [&](const auto& entry) { return entry.second->peer.pid == peer.pid; }));
  if (fromProcess >= kMaxConnectionsPerProcess) {
    *limit = kMaxConnectionsPerProcess;
    return wire::RefusalReason::TooManyFromProcess;
  }
  if (connections_.size() >= kMaxConnections) {
    *limit = kMaxConnections;
    return wire::RefusalReason::TooManyClients;
  }
  return std::nullopt;
}

void CameraService::admit(UniqueFd fd, const PeerCredentials& peer) {
  auto connection = std::make_unique<Connection>();
  connection->id = nextConnectionID_++;
  connection->peer = peer;
  connection->acceptedNs = nowNanoseconds();
  connection->lastStreamNs = connection->acceptedNs;
  connection->client = std::make_shared<ExtensionClient>(connection->id, peer.pid, peer.uid);
  std::weak_ptr<Mailbox> mailbox = mailbox_;
  const uint64_t id = connection->id;
  // A received buffer's last use may end on any thread; the Release goes out from the loop.
  connection->channel = std::make_unique<PeerChannel>(PeerChannel::kClientLimits, [mailbox, id, this](uint64_t bufferID) {
    if (auto box = mailbox.lock()) box->post([this, id, bufferID] {
      if (Connection* c = this->connection(id)) c->send(wire::encode(wire::Type::Release, 0, wire::BufferNote{bufferID}));
    });
  });
  epoll_event event{EPOLLIN, {.u64 = id}};
  if (epoll_ctl(epollFd_.get(), EPOLL_CTL_ADD, fd.get(), &event) != 0) return;
  connection->fd = std::move(fd);
  connections_[id] = std::move(connection);
}

// The connections waiting to be accepted stay in the backlog meanwhile; clients already
// connected are served as before.
void CameraService::pauseAccepting(int error) {
  epoll_event paused{0, {.u64 = kListenToken}};
  epoll_ctl(epollFd_.get(), EPOLL_CTL_MOD, listenFd_.get(), &paused);
  acceptPausedUntilNs_ = nowNanoseconds() + kAcceptPauseNs;
  peerLog_.log("accept pauses", log::Level::Error, "cannot accept connections (%s): accepting pauses for %llu ms at a time",
               std::strerror(error), static_cast<unsigned long long>(kAcceptPauseNs / 1'000'000));
}

void CameraService::resumeAccepting() {
  acceptPausedUntilNs_ = 0;
  epoll_event listening{EPOLLIN, {.u64 = kListenToken}};
  epoll_ctl(epollFd_.get(), EPOLL_CTL_MOD, listenFd_.get(), &listening);
}

// Tells the peer why, and closes: one send and one close. Nothing the peer sent is read, so a
// refusal costs the same however much it sent; the peer reads past the reset that closing over
// unread data gives it, and finds the reason behind it (receiveDatagram).
void CameraService::refuse(UniqueFd& fd, const PeerCredentials& peer, wire::RefusalReason reason, size_t limit) {
  const wire::Refusal refusal{static_cast<uint32_t>(reason), static_cast<uint32_t>(limit)};
  const auto message = wire::encode(wire::Type::Refused, 0, refusal);
  // Best effort: a peer that cannot take the reason learns of the refusal from the close alone.
  static_cast<void>(sendDatagram(fd.get(), message.bytes, message.size));
  noteRefusal(peer, refusal);
  fd.reset();
}

void CameraService::noteRefusal(const PeerCredentials& peer, const wire::Refusal& refusal) {
  peerLog_.log(refusalKind(refusal.reason), log::Level::Error, "refusing a connection from uid %d (pid %d): %s",
               static_cast<int>(peer.uid), static_cast<int>(peer.pid), wire::refusalText(refusal).c_str());
}

// Who gives up a slot when a newcomer finds the camera full:
// - never a connection with a stream started (whether frames flow or not) or an input queue
//   held, nor one waiting for the answer to a request;
// - a newcomer pushes out only connections of its own program or of programs that hold at least
//   as many connections as its program will: programs that connect in a loop then turn over
//   their own and each other's slots, never the one or two connections of a client that is
//   still finding the camera or starting its stream;
// - of those, the one that has gone longest without a stream (since its last stream or queue
//   ended, else since it was admitted). Asking for properties keeps no one: a connection that
//   only polls is as idle as one that says nothing, and one that came long ago to poll goes
//   before a watcher's spare connection that came later.
bool CameraService::evictForNewcomer(pid_t pid, uint64_t now) {
  std::unordered_map<pid_t, size_t> held;
  for (const auto& [id, c] : connections_) ++held[c->peer.pid];
  const size_t newcomers = held[pid] + 1;
  Connection* chosen = nullptr;
  for (const auto& [id, c] : connections_) {
    if (c->streaming() || c->pendingRequests > 0) continue;
    if (c->peer.pid != pid && held[c->peer.pid] < newcomers) continue;
    if (!chosen || c->lastStreamNs < chosen->lastStreamNs) chosen = c.get();
  }
  if (!chosen) return false;
  const uint64_t idleMs = (now > chosen->lastStreamNs ? now - chosen->lastStreamNs : 0) / 1'000'000;
  const wire::Refusal refusal{static_cast<uint32_t>(wire::RefusalReason::Idle),
                              static_cast<uint32_t>(std::min<uint64_t>(idleMs, UINT32_MAX))};
  chosen->send(wire::encode(wire::Type::Refused, 0, refusal));
  peerLog_.log("connections closed to make room", log::Level::Default,
               "closing client %llu (pid %d) to make room: %s", static_cast<unsigned long long>(chosen->id),
               static_cast<int>(chosen->peer.pid), wire::refusalText(refusal).c_str());
  disconnect(chosen->id, "made room for a new client", false, true);
  return true;
}

void CameraService::closeSilentConnections(uint64_t now) {
  std::vector<uint64_t> silent;
  for (const auto& [id, c] : connections_)
    if (!c->greeted && now - c->acceptedNs >= kGreetingTimeoutNs) silent.push_back(id);
  for (uint64_t id : silent) {
    Connection* c = connection(id);
    const wire::Refusal refusal{static_cast<uint32_t>(wire::RefusalReason::NoGreeting),
                                static_cast<uint32_t>(kGreetingTimeoutNs / 1'000'000)};
    c->send(wire::encode(wire::Type::Refused, 0, refusal));
    noteRefusal(c->peer, refusal);
    disconnect(id, "sent no greeting", false, true);
  }
}

bool CameraService::handleHello(Connection& c, const wire::Header& header, const unsigned char* data, size_t size) {
  const auto hello = wire::decodeBody<wire::Hello>(data, size);
  if (!hello || c.greeted ||
      (hello->role != static_cast<uint32_t>(wire::Role::Application) &&
       hello->role != static_cast<uint32_t>(wire::Role::StreamClient))) {
    disconnect(c.id, hello ? "bad hello" : hello.error().message.c_str(), true);
    return false;
  }
  c.greeted = true;
  c.role = static_cast<wire::Role>(hello->role);
  peerLog_.log("clients connected", log::Level::Info, "client %llu (pid %d) connected",
               static_cast<unsigned long long>(c.id), static_cast<int>(c.peer.pid));
  const wire::HelloReply welcome{wire::statusToWire(ServiceStatus::Ok), wire::kVersion};
  if (!reply(c, wire::encode(wire::Type::HelloReply, header.requestID, welcome))) return false;
  // The provider may still turn the client away; it hears of it on the source queue.
  runOnSources([this, box = mailbox_, source = providerSource_, client = c.client, id = c.id] {
    auto provider = source.lock();
    if (!provider) return;
    if (auto welcomed = provider->connectClient(client); !welcomed) {
      box->post([this, id, text = welcomed.error().message] {
        peerLog_.log("clients turned away", log::Level::Error, "provider turned client %llu away: %s",
                     static_cast<unsigned long long>(id), text.c_str());
        disconnect(id, "turned away", false);
      });
    }
  });
  return true;
}

}  // namespace tamberlo::cmio
