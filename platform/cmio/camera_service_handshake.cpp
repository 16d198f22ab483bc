// Who the camera service talks to: accepting connections within its limits, refusing the rest
// with a reason, closing connections that never greet, and the greeting itself.
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/cmio/camera_service_internal.h"

namespace tamberlo::cmio {
namespace {

constexpr size_t kMaxConnections = 128;
// So that one program cannot take every slot. `tamberlo-camera watch --clients 64` opens 65.
constexpr size_t kMaxConnectionsPerProcess = 72;
// Refusals are logged at most once per interval and reason, with how many were refused.
constexpr uint64_t kRefusalReportNs = 10'000'000'000;
// Out of descriptors, the listening socket stays readable while accept fails: accepting pauses
// this long instead of spinning, and the trouble is logged at most once per report interval.
constexpr uint64_t kAcceptPauseNs = 200'000'000;
constexpr uint64_t kAcceptTroubleReportNs = 10'000'000'000;

void dropUnread(int fd) {
  char scratch[256];
  while (recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

void CameraService::acceptConnections() {
  while (true) {
    UniqueFd fd(accept4(listenFd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd.valid()) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        pauseAccepting(errno);
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
        log_.error("accept failed: %s", std::strerror(errno));
      }
      return;
    }
    // Credentials that cannot be read stay at their default, which is never allowed.
    const auto credentials = readPeerCredentials(fd.get());
    const PeerCredentials peer = credentials ? *credentials : PeerCredentials{};
    size_t limit = 0;
    auto refusal = admissionRefusal(fd, peer, &limit);
    // Idle connections go first: a slot held by a client that does nothing is no reason to turn
    // away one that wants the camera.
    if (refusal == wire::RefusalReason::TooManyClients && evictIdleConnection(nowNanoseconds()))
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
  if (connections_.size() >= kMaxConnections) {
    *limit = kMaxConnections;
    return wire::RefusalReason::TooManyClients;
  }
  const size_t fromProcess = static_cast<size_t>(std::count_if(
      connections_.begin(), connections_.end(), [&](const auto& entry) { return entry.second->peer.pid == peer.pid; }));
  if (fromProcess >= kMaxConnectionsPerProcess) {
    *limit = kMaxConnectionsPerProcess;
    return wire::RefusalReason::TooManyFromProcess;
  }
  return std::nullopt;
}

void CameraService::admit(UniqueFd fd, const PeerCredentials& peer) {
  auto connection = std::make_unique<Connection>();
  connection->id = nextConnectionID_++;
  connection->peer = peer;
  connection->acceptedNs = nowNanoseconds();
  connection->lastActivityNs = connection->acceptedNs;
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
  const uint64_t now = nowNanoseconds();
  acceptPausedUntilNs_ = now + kAcceptPauseNs;
  ++acceptPauses_;
  if (now < nextAcceptReportNs_) return;
  nextAcceptReportNs_ = now + kAcceptTroubleReportNs;
  log_.error("cannot accept connections (%s): accepting pauses for %llu ms at a time (%llu pause(s) since "
             "the last report)",
             std::strerror(error), static_cast<unsigned long long>(kAcceptPauseNs / 1'000'000),
             static_cast<unsigned long long>(acceptPauses_));
  acceptPauses_ = 0;
}

void CameraService::resumeAccepting() {
  acceptPausedUntilNs_ = 0;
  epoll_event listening{EPOLLIN, {.u64 = kListenToken}};
  epoll_ctl(epollFd_.get(), EPOLL_CTL_MOD, listenFd_.get(), &listening);
}

// Tells the peer why before its connection is closed.
void CameraService::refuse(UniqueFd& fd, const PeerCredentials& peer, wire::RefusalReason reason, size_t limit) {
  const wire::Refusal refusal{static_cast<uint32_t>(reason), static_cast<uint32_t>(limit)};
  const auto message = wire::encode(wire::Type::Refused, 0, refusal);
  // Best effort: a peer that cannot take the reason learns of the refusal from the close alone.
  static_cast<void>(sendDatagram(fd.get(), message.bytes, message.size));
  noteRefusal(peer, refusal);
  // Closing a socket with the client's greeting still unread resets the client's end, and the
  // reset can reach it before the reason does: take no more, and drop what came, before closing.
  dropUnread(fd.get());
  shutdown(fd.get(), SHUT_RD);
  dropUnread(fd.get());
  fd.reset();
}

void CameraService::noteRefusal(const PeerCredentials& peer, const wire::Refusal& refusal) {
  RefusalLog& entry = refusalLog_[refusal.reason];
  ++entry.count;
  const uint64_t now = nowNanoseconds();
  if (now < entry.nextReportNs) return;
  entry.nextReportNs = now + kRefusalReportNs;
  log_.error("refusing a connection from uid %d (pid %d): %s (%llu refused for this since the last report)",
             static_cast<int>(peer.uid), static_cast<int>(peer.pid), wire::refusalText(refusal).c_str(),
             static_cast<unsigned long long>(entry.count));
  entry.count = 0;
}

bool CameraService::mayLog(RefusalLog& log, uint64_t* more) {
  const uint64_t now = nowNanoseconds();
  if (now < log.nextReportNs) {
    ++log.count;
    return false;
  }
  log.nextReportNs = now + kRefusalReportNs;
  *more = log.count;
  log.count = 0;
  return true;
}

bool CameraService::evictIdleConnection(uint64_t now) {
  Connection* idlest = nullptr;
  for (const auto& [id, c] : connections_) {
    const bool idle = c->greeted && c->started.empty() && c->queues.empty() && c->pendingRequests == 0 &&
                      now - c->lastActivityNs >= kIdleNs;
    if (idle && (!idlest || c->lastActivityNs < idlest->lastActivityNs)) idlest = c.get();
  }
  if (!idlest) return false;
  const wire::Refusal refusal{static_cast<uint32_t>(wire::RefusalReason::Idle),
                              static_cast<uint32_t>(kIdleNs / 1'000'000)};
  idlest->send(wire::encode(wire::Type::Refused, 0, refusal));
  noteRefusal(idlest->peer, refusal);
  disconnect(idlest->id, "was idle while the camera was full", false, true);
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
  uint64_t more = 0;
  if (mayLog(connectLog_, &more))
    log_.info("client %llu (pid %d) connected (%llu more connected since the last report)",
              static_cast<unsigned long long>(c.id), static_cast<int>(c.peer.pid), static_cast<unsigned long long>(more));
  if (!reply(c, wire::encode(wire::Type::HelloReply, header.requestID, wire::HelloReply{kNoError, wire::kVersion})))
    return false;
  // The provider may still turn the client away; it hears of it on the source queue.
  runOnSources([this, box = mailbox_, source = providerSource_, client = c.client, id = c.id] {
    auto provider = source.lock();
    if (!provider) return;
    if (auto welcomed = provider->connectClient(client); !welcomed) {
      box->post([this, id, text = welcomed.error().message] {
        log_.error("provider turned client %llu away: %s", static_cast<unsigned long long>(id), text.c_str());
        disconnect(id, "turned away", false);
      });
    }
  });
  return true;
}

}  // namespace tamberlo::cmio
