/*
 * Serves the extension's devices and streams to other local processes over a Unix socket. One loop
 * thread owns the connections and waits in epoll for new peers, their messages and a wake-up
 * eventfd. Calls into the provider, device and stream sources are posted to a separate source
 * queue, and their results come back to the loop as mailbox tasks. A request thus goes from loop
 * to source queue to loop, and the connection is looked up again by id on return, since it may
 * have closed meanwhile. start builds socket, epoll and mailbox before the thread runs; stop joins
 * the thread before it touches the connections.
 */
#include "platform/cmio/camera_service.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <set>

#include "platform/cmio/peer_channel.h"
#include "platform/cmio/rendezvous.h"
#include "platform/media/media_time.h"
#include "tamberlo/build_config.h"

namespace tamberlo::cmio {
namespace {

// Connection ids serve as epoll tokens too, so no connection may get the id 1 or 2: its events
// would be taken for the listening socket's or the mailbox's.
constexpr uint64_t kListenToken = 1;
constexpr uint64_t kWakeToken = 2;
constexpr size_t kMaxConnections = 128;
// So that one program cannot take every slot. `tamberlo-camera watch --clients 64` opens 65.
constexpr size_t kMaxConnectionsPerProcess = 72;
// Honest peers greet at once; a connection that stays silent this long is closed.
constexpr uint64_t kGreetingTimeoutNs = 2'000'000'000;
// Descriptors kept free for the frames writers send (each new buffer arrives as one): a
// connection that would take one of them is refused. A quarter of a small table, 64 at most.
constexpr int kMaxReservedDescriptors = 64;
// Refusals are logged at most once per interval and reason, with how many were refused.
constexpr uint64_t kRefusalReportNs = 10'000'000'000;
// Honest peers wait for each reply; a peer with more outstanding is flooding the source queue.
constexpr int kMaxPendingRequests = 8;
// The extension's consume loop keeps one request outstanding per writer; a few is plenty.
constexpr size_t kMaxPendingConsumes = 4;
// Upper end of the size a stream may declare for its queue: a declared 40 becomes 16, and 0
// becomes 1.
constexpr uint32_t kMaxInputQueueCapacity = 16;
// Messages read from one peer per wake-up, so one busy peer cannot starve the others.
constexpr int kMessagesPerWakeup = 32;
// How often the loop looks for clients that keep frames too long, while any client holds one.
constexpr uint64_t kHousekeepingIntervalNs = 100'000'000;
// Out of descriptors, the listening socket stays readable while accept fails: accepting pauses
// this long instead of spinning, and the trouble is logged at most once per report interval.
constexpr uint64_t kAcceptPauseNs = 200'000'000;
constexpr uint64_t kAcceptTroubleReportNs = 10'000'000'000;

uint64_t nowNanoseconds() { return media::hostTimeNanoseconds(media::hostTimeNow()); }

wire::Message statusReply(wire::Type type, uint32_t requestID, OSStatus status) {
  return wire::encode(type, requestID, wire::StatusReply{status, 0});
}

}  // namespace

// Takes the reference by value, so the caller's share is given up in any case. While others still
// share the queue, or on a foreign thread, the parameter simply goes out of scope; only the last
// reference dropped on the queue's own thread needs the helper.
void destroyQueueSafely(std::shared_ptr<dispatch::DispatchQueue> queue) {
  if (!queue) return;
  if (queue.use_count() == 1 && queue->isCurrent()) {
    // A queue cannot join its own thread: let a helper wait for the running block to end.
    std::thread([doomed = std::move(queue)]() mutable { doomed.reset(); }).detach();
  }
}

// The way into the loop from other threads. It is shared, so a block on the source queue can hold
// it and post even after the service has stopped; closed then makes post drop the task, and with
// it every use of the service pointer the task captured.
struct CameraService::Mailbox {
  std::mutex mutex;
  std::vector<std::function<void()>> tasks;  // guarded by mutex
  bool closed = false;                       // guarded by mutex
  // An eventfd, whose writes add up until the loop reads it: several posts may end in one wake-up,
  // which is enough because runPosted takes the whole list.
  UniqueFd wakeFd;

  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex);
      if (closed) return;
      tasks.push_back(std::move(task));
    }
    // Written after the task is in the list. The loop reads the eventfd first and takes the list
    // second, so a task that slips in between costs one spare wake-up and is not left lying.
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(wakeFd.get(), &one, sizeof one);
  }
};

// One client's start of one stream. Blocks on the source queue work on copies, and the copies
// share the flag, so a stop finds what the start left there even when the connection is already
// gone.
struct StartRecord {
  ObjectID deviceID = 0;
  // Set on the source queue once startStream ran, so the matching stop is called exactly once.
  std::shared_ptr<std::atomic<bool>> startedAtSource;
};

// Pairs waiting frames with waiting consumers. serveConsumes runs after each addition to either
// side, so once it returns at most one of the two lists holds anything.
struct InputQueue {
  uint32_t capacity = 1;
  std::deque<PeerChannel::IncomingFrame> frames;
  std::deque<ConsumeCompletion> consumers;
};

// What the service knows of one peer. It is used on the loop thread, or by stop once that thread
// has ended, and therefore needs no lock; blocks for the source queue take copies of what they
// need and the id, not a pointer to this.
struct CameraService::Connection {
  uint64_t id = 0;
  UniqueFd fd;
  PeerCredentials peer;
  bool greeted = false;
  uint64_t acceptedNs = 0;
  wire::Role role = wire::Role::StreamClient;
  bool holdsTakenBack = false;  // told in the log once, until it has released everything again
  ExtensionClientRef client;
  std::unique_ptr<PeerChannel> channel;
  std::map<ObjectID, StartRecord> started;
  std::map<ObjectID, InputQueue> queues;  // input streams whose buffer queue this peer holds
  std::set<ObjectID> displaced;           // input streams whose queue another peer took from it
  // Requests handed to the source queue and not yet answered. The handler raises it and
  // finishRequest lowers it, so each raise needs exactly one finishRequest; requests answered
  // directly on the loop are not counted.
  int pendingRequests = 0;
  uint64_t framesDropped = 0;

  // Where a reply to a request fails to go out, the callers close the connection. For notes such
  // as Dequeued, Release or QueueTaken the result is ignored.
  bool send(const wire::Message& message) { return wasSent(sendDatagram(fd.get(), message.bytes, message.size)); }
};

CameraService::CameraService(std::weak_ptr<ExtensionProviderSource> providerSource,
                             std::shared_ptr<dispatch::DispatchQueue> sourceQueue)
    : providerSource_(std::move(providerSource)),
      sourceQueue_(sourceQueue ? std::move(sourceQueue)
                               : std::make_shared<dispatch::DispatchQueue>("tamberlo.cmio.sources",
                                                                           dispatch::QoS::UserInteractive)),
      log_(build::kExtensionBundleID, "camera") {}

// stop comes first, because it still posts the last stream stops to the source queue. The queue is
// given up afterwards, also when the service ends inside one of that queue's own blocks.
CameraService::~CameraService() {
  stop();
  destroyQueueSafely(std::move(sourceQueue_));
}

std::string CameraService::folder() const { return folder_; }

// ---- registry ----

ObjectID CameraService::registerDevice(const std::shared_ptr<ExtensionDevice>& device) {
  // Devices and streams draw from one counter, so an id names one object of either kind and a
  // request's object id can be looked up in both tables without confusion.
  const ObjectID id = nextObjectID_++;
  std::lock_guard lock(registryMutex_);
  registry_.deviceOrder.push_back(id);
  registry_.devices[id] = device;
  return id;
}

ObjectID CameraService::registerStream(ObjectID deviceID, const std::shared_ptr<ExtensionStream>& stream) {
  const ObjectID id = nextObjectID_++;
  std::lock_guard lock(registryMutex_);
  registry_.streams[id] = stream;
  registry_.streamDevice[id] = deviceID;
  return id;
}

// Null for an unknown id and also for a device that has been destroyed since, as the registry does
// not keep its objects alive.
std::shared_ptr<ExtensionDevice> CameraService::deviceFor(ObjectID id) const {
  std::lock_guard lock(registryMutex_);
  auto it = registry_.devices.find(id);
  return it == registry_.devices.end() ? nullptr : it->second.lock();
}

// The owner's id is written as soon as the stream id is known, even if the stream itself is gone
// and the result is null. For an unknown id the caller's variable stays as it was.
std::shared_ptr<ExtensionStream> CameraService::streamFor(ObjectID id, ObjectID* deviceID) const {
  std::lock_guard lock(registryMutex_);
  auto it = registry_.streams.find(id);
  if (it == registry_.streams.end()) return nullptr;
  if (deviceID) *deviceID = registry_.streamDevice.at(id);
  return it->second.lock();
}

// ---- start and stop ----

Result<void> CameraService::start(const ServiceOptions& options) {
  if (running_) return Error{EALREADY, "the camera service is already running"};
  // There are two ways to a listening socket: one handed over by systemd, or, where that yields
  // none, one made here in the rendezvous folder. The lock file is used only for the second.
  if (options.acceptSocketActivation) {
    auto handedOver = socketFromSystemd();
    if (!handedOver) return std::move(handedOver).error();
    listenFd_ = std::move(*handedOver);
  }
  if (listenFd_.valid()) {
    // The folder follows from the address the socket is bound to: a socket at /run/a/b.sock gives
    // the folder /run/a.
    sockaddr_un address{};
    socklen_t length = sizeof address;
    getsockname(listenFd_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    socketPath_.clear();  // systemd owns the socket file
    std::string path(address.sun_path);
    folder_ = path.substr(0, path.find_last_of('/'));
    if (auto checked = checkRendezvousFolder(folder_); !checked) return checked;
  } else {
    folder_ = options.folder.empty() ? rendezvousFolderPath() : options.folder;
    if (auto prepared = prepareRendezvousFolder(folder_); !prepared) return prepared;
    // The lock is taken before the socket is made, so a second service fails here without touching
    // the first one's socket file. It belongs to the open descriptor: the kernel drops it when the
    // process ends, and a lock file left behind does not block the next start. O_NOFOLLOW refuses
    // a symbolic link in its place.
    lockFd_.reset(open((folder_ + "/" + kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lockFd_.valid()) return errnoError("cannot open " + folder_ + "/" + kLockName);
    if (flock(lockFd_.get(), LOCK_EX | LOCK_NB) != 0)
      return Error{EADDRINUSE, "another camera extension already serves in " + folder_};
    socketPath_ = socketPathIn(folder_);
    auto listening = listenAt(socketPath_);
    if (!listening) return std::move(listening).error();
    listenFd_ = std::move(*listening);
  }
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY && files.rlim_cur < INT_MAX) {
    // With a limit of 1024 descriptors, min(64, 256) = 64 are kept free and refusals begin at
    // descriptor 960. With a limit of 100 a quarter is kept, 25, and they begin at 75. An
    // unlimited table leaves both members at their defaults.
    descriptorLimit_ = static_cast<int>(files.rlim_cur);
    firstReservedDescriptor_ = descriptorLimit_ - std::min(kMaxReservedDescriptors, descriptorLimit_ / 4);
  }
  epollFd_.reset(epoll_create1(EPOLL_CLOEXEC));
  mailbox_ = std::make_shared<Mailbox>();
  mailbox_->wakeFd.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!epollFd_.valid() || !mailbox_->wakeFd.valid()) return errnoError("epoll");
  epoll_event listenEvent{EPOLLIN, {.u64 = kListenToken}};
  epoll_event wakeEvent{EPOLLIN, {.u64 = kWakeToken}};
  epoll_ctl(epollFd_.get(), EPOLL_CTL_ADD, listenFd_.get(), &listenEvent);
  epoll_ctl(epollFd_.get(), EPOLL_CTL_ADD, mailbox_->wakeFd.get(), &wakeEvent);
  // Set before the thread exists, because run leaves its loop as soon as it reads false.
  running_ = true;
  thread_ = std::thread([this] { run(); });
  return {};
}

void CameraService::stop() {
  // Only the call that turns running_ from true to false goes on, so a second stop, such as the
  // destructor's, returns here. stop joins the loop thread and so must not be called from it.
  if (!running_.exchange(false)) return;
  {
    std::lock_guard lock(mailbox_->mutex);
    // From here on results still coming from the source queue are dropped. This must happen before
    // the connections are taken down below, outside the loop thread.
    mailbox_->closed = true;
  }
  // Written directly, since post now refuses. It wakes a loop that may be waiting without a time
  // limit, so that it sees running_ and ends.
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t written = write(mailbox_->wakeFd.get(), &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  // Stop every stream the remaining clients had started, as if they had all left.
  std::vector<uint64_t> ids;
  // The ids are copied first because disconnect erases from connections_.
  for (auto& [id, connection] : connections_) ids.push_back(id);
  for (uint64_t id : ids) disconnect(id, "service stopped", false);
  {
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->tasks.clear();
  }
  // The socket file is removed while the lock is still held. In the opposite order a successor
  // could take the lock and create its socket, only to have it unlinked here.
  if (!socketPath_.empty()) unlink(socketPath_.c_str());
  listenFd_.reset();
  lockFd_.reset();
}

// Before the first start there is no mailbox and the task is dropped; after stop the mailbox
// itself drops it.
void CameraService::post(std::function<void()> task) {
  if (mailbox_) mailbox_->post(std::move(task));
}

// Starts, stops, consume results and client notices all pass through this one queue. The code
// relies on it for their order, for instance that a stop posted after a start also runs after it.
void CameraService::runOnSources(std::function<void()> task) { sourceQueue_->async(std::move(task)); }

// ---- the loop ----

void CameraService::run() {
  pthread_setname_np(pthread_self(), "tamberlo.cmio");
  epoll_event events[32];
  while (running_) {
    const int count = epoll_wait(epollFd_.get(), events, 32, housekeepingTimeoutMs());
    if (count < 0 && errno != EINTR) {
      log_.error("epoll_wait failed: %s", std::strerror(errno));
      break;
    }
    // running_ is tested before each event, so a stop does not have to wait for the rest of a full
    // batch of 32.
    for (int i = 0; i < count && running_; ++i) {
      const uint64_t token = events[i].data.u64;
      if (token == kWakeToken) {
        // Reading sets the eventfd back to zero. Left unread it would stay readable, and
        // epoll_wait would return at once again and again.
        uint64_t value;
        [[maybe_unused]] ssize_t got = read(mailbox_->wakeFd.get(), &value, sizeof value);
        runPosted();
      } else if (token == kListenToken) {
        acceptConnections();
      } else {
        // The token is a connection id, not a pointer. If an earlier event of the same batch
        // closed that connection, the lookup finds nothing and the stale event is dropped.
        readConnection(token);
      }
    }
    housekeeping();
  }
}

// Milliseconds until the next housekeeping pass is due, or -1 while there is nothing to watch.
int CameraService::housekeepingTimeoutMs() const {
  // The earliest of three deadlines wins: the next look at held frames, the end of a silent peer's
  // greeting time, and the end of an accept pause.
  std::optional<uint64_t> due;
  for (const auto& [id, c] : connections_) {
    if (c->channel->oldestHoldNs() != 0) due = std::min(due.value_or(nextHousekeepingNs_), nextHousekeepingNs_);
    if (!c->greeted) {
      // Not earlier than the next housekeeping pass. Before that time housekeeping returns without
      // closing anyone, so an earlier deadline would yield a time-out of 0 and keep the loop
      // spinning until the pass is due.
      const uint64_t silentUntil = std::max(c->acceptedNs + kGreetingTimeoutNs, nextHousekeepingNs_);
      due = std::min(due.value_or(silentUntil), silentUntil);
    }
  }
  if (acceptPausedUntilNs_ != 0) due = std::min(due.value_or(acceptPausedUntilNs_), acceptPausedUntilNs_);
  if (!due) return -1;
  const uint64_t now = nowNanoseconds();
  // Rounded up, so the loop does not wake just short of the deadline: with 1.2 ms left, (1'200'000
  // + 999'999) / 1'000'000 gives 2.
  return now >= *due ? 0 : static_cast<int>((*due - now + 999'999) / 1'000'000);
}

void CameraService::housekeeping() {
  const uint64_t now = nowNanoseconds();
  // Stands ahead of the interval check because the accept pause has a deadline of its own, which
  // need not fall together with a housekeeping pass.
  if (acceptPausedUntilNs_ != 0 && now >= acceptPausedUntilNs_) resumeAccepting();
  if (now < nextHousekeepingNs_) return;
  nextHousekeepingNs_ = now + kHousekeepingIntervalNs;
  takeBackOldHolds(now);
  closeSilentConnections(now);
}

void CameraService::closeSilentConnections(uint64_t now) {
  // Collected first and closed in a second loop, since disconnect erases from the map being
  // walked.
  std::vector<uint64_t> silent;
  for (const auto& [id, c] : connections_)
    if (!c->greeted && now - c->acceptedNs >= kGreetingTimeoutNs) silent.push_back(id);
  for (uint64_t id : silent) {
    Connection* c = connection(id);
    // For this reason the limit is a time in milliseconds: 2'000'000'000 ns is sent as 2000. For
    // the other reasons it is a count, or 0.
    const wire::Refusal refusal{static_cast<uint32_t>(wire::RefusalReason::NoGreeting),
                                static_cast<uint32_t>(kGreetingTimeoutNs / 1'000'000)};
    c->send(wire::encode(wire::Type::Refused, 0, refusal));
    noteRefusal(c->peer, refusal);
    // Quiet, because noteRefusal has already counted the case and logs it within its rate limit. A
    // line for each silent peer would get round that limit.
    disconnect(id, "sent no greeting", false, true);
  }
}

// Tells the peer why before its connection is closed.
namespace {

// Ends as soon as recv reports an empty socket, the end of the stream or an error. MSG_DONTWAIT
// keeps a peer from holding up the loop here.
void dropUnread(int fd) {
  char scratch[256];
  while (recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

void CameraService::refuse(UniqueFd& fd, const PeerCredentials& peer, wire::RefusalReason reason, size_t limit) {
  const wire::Refusal refusal{static_cast<uint32_t>(reason), static_cast<uint32_t>(limit)};
  const auto message = wire::encode(wire::Type::Refused, 0, refusal);
  // Best effort: a peer that cannot take the reason learns of the refusal from the close alone.
  static_cast<void>(sendDatagram(fd.get(), message.bytes, message.size));
  noteRefusal(peer, refusal);
  // Closing a socket with the client's greeting still unread resets the client's end, and the
  // reset can reach it before the reason does: take no more, and drop what came, before closing.
  dropUnread(fd.get());
  // A message can still arrive between the first drop and this call. After it nothing more comes
  // in, so the second drop leaves the socket empty for the close.
  shutdown(fd.get(), SHUT_RD);
  dropUnread(fd.get());
  fd.reset();
}

// Each reason has its own count and its own interval. After a report, 49 further refusals within
// ten seconds are only counted, and the next one after that is logged with the number 50. The uid
// and pid in the line are those of the peer refused last.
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

// The connections waiting to be accepted stay in the backlog meanwhile; clients already
// connected are served as before.
void CameraService::pauseAccepting(int error) {
  // An empty event mask keeps the socket registered but no longer reports waiting connections.
  // resumeAccepting puts EPOLLIN back.
  epoll_event paused{0, {.u64 = kListenToken}};
  epoll_ctl(epollFd_.get(), EPOLL_CTL_MOD, listenFd_.get(), &paused);
  const uint64_t now = nowNanoseconds();
  // Not just a note: housekeepingTimeoutMs reads it so that an otherwise idle loop wakes up to
  // resume. Zero means that accepting is not paused.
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
  // epoll reports by level here, so connections that queued up during the pause are reported on
  // the next wait without a new one having to arrive.
  epoll_event listening{EPOLLIN, {.u64 = kListenToken}};
  epoll_ctl(epollFd_.get(), EPOLL_CTL_MOD, listenFd_.get(), &listening);
}

// A client that keeps frames past the bound loses the references kept for it, so the buffers
// can go back to the application's pool; it stays at its allowance, so it is sent nothing more
// until it gives them back.
void CameraService::takeBackOldHolds(uint64_t now) {
  for (auto& [id, c] : connections_) {
    PeerChannel& channel = *c->channel;
    const uint64_t bound = channel.limits().maxHoldNs;
    // The log flag is cleared only when nothing is outstanding, so a client that keeps returning
    // some frames late is logged once for the whole spell.
    if (channel.unreleasedUses() == 0) c->holdsTakenBack = false;
    // A bound of 0 switches the check off. The second test guards the unsigned subtraction below,
    // which would wrap round if now were smaller than the bound.
    if (bound == 0 || now < bound) continue;
    const size_t taken = channel.takeBackHoldsOlderThan(now - bound);
    if (taken == 0 || c->holdsTakenBack) continue;
    c->holdsTakenBack = true;
    log_.error("client %llu (pid %d) kept %zu frame(s) longer than %llu ms: they were taken back",
               static_cast<unsigned long long>(id), static_cast<int>(c->peer.pid), taken,
               static_cast<unsigned long long>(bound / 1'000'000));
  }
}

void CameraService::runPosted() {
  std::vector<std::function<void()>> tasks;
  {
    std::lock_guard lock(mailbox_->mutex);
    // Swapped out so that the tasks run without the lock. A task may post again, which would
    // otherwise deadlock on the mutex; what it posts is taken on the next wake-up.
    tasks.swap(mailbox_->tasks);
  }
  for (auto& task : tasks) {
    if (!running_) break;
    task();
    // Lets go of what the task captured, such as a sample buffer, before the next task runs
    // instead of at the end of the batch.
    task = nullptr;
  }
}

// Null once the peer is gone. The pointer holds only until that connection is closed, so posted
// tasks carry the id and look it up when they run.
CameraService::Connection* CameraService::connection(uint64_t id) {
  auto it = connections_.find(id);
  return it == connections_.end() ? nullptr : it->second.get();
}

void CameraService::acceptConnections() {
  // Takes peers until accept4 has no more to give. A refused peer does not end the loop; a return
  // leaves the others in the backlog, and epoll reports the socket again while any wait there.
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
    if (!peerIsAllowed(peer, getuid())) {
      refuse(fd, peer, wire::RefusalReason::AnotherUser, 0);
      continue;
    }
    // Descriptors are handed out lowest first, so a high one means the table is nearly full.
    if (fd.get() >= firstReservedDescriptor_) {
      refuse(fd, peer, wire::RefusalReason::OutOfDescriptors, static_cast<size_t>(descriptorLimit_));
      continue;
    }
    if (connections_.size() >= kMaxConnections) {
      refuse(fd, peer, wire::RefusalReason::TooManyClients, kMaxConnections);
      continue;
    }
    // With 71 connections from this process the new one still gets in as the 72nd; with 72 it is
    // refused. The map has at most 128 entries, so counting afresh each time is cheap and there is
    // no per-process counter to keep in step.
    const size_t fromProcess = static_cast<size_t>(std::count_if(
        connections_.begin(), connections_.end(), [&](const auto& entry) { return entry.second->peer.pid == peer.pid; }));
    if (fromProcess >= kMaxConnectionsPerProcess) {
      refuse(fd, peer, wire::RefusalReason::TooManyFromProcess, kMaxConnectionsPerProcess);
      continue;
    }
    auto connection = std::make_unique<Connection>();
    connection->id = nextConnectionID_++;
    connection->peer = peer;
    connection->acceptedNs = nowNanoseconds();
    connection->client = std::make_shared<ExtensionClient>(connection->id, peer.pid, peer.uid);
    // Weak, because a buffer may hold the callback longer than the service lives. The service
    // pointer is used only inside the posted task, and the mailbox of a stopped service accepts
    // none.
    std::weak_ptr<Mailbox> mailbox = mailbox_;
    const uint64_t id = connection->id;
    // A received buffer's last use may end on any thread; the Release goes out from the loop.
    connection->channel = std::make_unique<PeerChannel>(PeerChannel::kClientLimits, [mailbox, id, this](uint64_t bufferID) {
      if (auto box = mailbox.lock()) box->post([this, id, bufferID] {
        if (Connection* c = this->connection(id)) c->send(wire::encode(wire::Type::Release, 0, wire::BufferNote{bufferID}));
      });
    });
    epoll_event event{EPOLLIN, {.u64 = id}};
    // On failure fd still owns the socket and closes it at the end of this pass, and the
    // half-built connection goes with it. Only after success are both handed to the table.
    if (epoll_ctl(epollFd_.get(), EPOLL_CTL_ADD, fd.get(), &event) != 0) continue;
    connection->fd = std::move(fd);
    connections_[id] = std::move(connection);
  }
}

void CameraService::readConnection(uint64_t id) {
  unsigned char buffer[wire::kMaxMessageSize];
  // After 32 messages the function returns even if more are waiting; the socket stays readable, so
  // epoll brings the loop back after the other peers had their turn.
  for (int n = 0; n < kMessagesPerWakeup; ++n) {
    // Looked up anew for each message, as handling the one before may have closed this connection.
    Connection* c = connection(id);
    if (!c) return;
    Datagram datagram;
    datagram.data = buffer;
    datagram.capacity = sizeof buffer;
    const auto received = receiveDatagram(c->fd.get(), datagram);
    if (!received) return disconnect(id, "socket failed", false);
    switch (*received) {
      case ReceiveResult::WouldBlock: return;
      case ReceiveResult::Closed: disconnect(id, "went away", false); return;
      case ReceiveResult::Received: break;
    }
    if (datagram.truncated) return disconnect(id, "oversized message", true);
    if (datagram.extraDescriptors) return disconnect(id, "more than one descriptor, or one of another kind", true);
    if (!handleMessage(*c, buffer, datagram.size, std::move(datagram.fd))) return;
  }
}

// Returns false when the connection was closed.
bool CameraService::handleMessage(Connection& c, const unsigned char* data, size_t size, UniqueFd fd) {
  // The handlers below rely on the checks made here: the header is readable, only a Frame carries
  // a descriptor, and nothing but Hello comes before the greeting. disconnect destroys the
  // connection, so after a false result c must not be touched.
  const auto header = wire::decodeHeader(data, size);
  if (!header) {
    disconnect(c.id, header.error().message.c_str(), true);
    return false;
  }
  const auto type = static_cast<wire::Type>(header->type);
  if (fd.valid() && type != wire::Type::Frame) {
    disconnect(c.id, "descriptor on a message that carries none", true);
    return false;
  }
  if (!c.greeted && type != wire::Type::Hello) {
    disconnect(c.id, "message before hello", true);
    return false;
  }
  switch (type) {
    case wire::Type::Hello: return handleHello(c, *header, data, size);
    case wire::Type::PropertyRequest: return handlePropertyRequest(c, *header, data, size);
    case wire::Type::StartStream: return handleStart(c, *header, data, size);
    case wire::Type::StopStream: return handleStop(c, *header, data, size);
    case wire::Type::CopyBufferQueue: return handleCopyQueue(c, *header, data, size);
    case wire::Type::Frame: return handleFrame(c, data, size, std::move(fd));
    case wire::Type::Release:
    case wire::Type::Forget: {
      const auto note = wire::decodeBody<wire::BufferNote>(data, size);
      const auto taken = !note ? Result<void>(note.error())
                               : type == wire::Type::Release ? c.channel->onRelease(note->bufferID)
                                                             : c.channel->onForget(note->bufferID);
      if (!taken) disconnect(c.id, taken.error().message.c_str(), true);
      return taken.ok();
    }
    default:
      disconnect(c.id, (std::string("unexpected ") + wire::typeName(type) + " message").c_str(), true);
      return false;
  }
}

bool CameraService::handleHello(Connection& c, const wire::Header& header, const unsigned char* data, size_t size) {
  const auto hello = wire::decodeBody<wire::Hello>(data, size);
  // A second hello on the same connection is a breach just like an unknown role, so the role
  // cannot change once it is set.
  if (!hello || c.greeted ||
      (hello->role != static_cast<uint32_t>(wire::Role::Application) &&
       hello->role != static_cast<uint32_t>(wire::Role::StreamClient))) {
    disconnect(c.id, hello ? "bad hello" : hello.error().message.c_str(), true);
    return false;
  }
  c.greeted = true;
  c.role = static_cast<wire::Role>(hello->role);
  log_.info("client %llu (pid %d) connected", static_cast<unsigned long long>(c.id), static_cast<int>(c.peer.pid));
  // The reply goes out before the provider is asked. A peer the provider turns away therefore
  // first sees a good greeting and then the close.
  if (!c.send(wire::encode(wire::Type::HelloReply, header.requestID, wire::HelloReply{kNoError, wire::kVersion}))) {
    disconnect(c.id, "not reading its replies", true);
    return false;
  }
  auto source = providerSource_;
  auto client = c.client;
  const uint64_t id = c.id;
  // Queued before this peer's first request can be read, so the provider hears of the client ahead
  // of any property, start or queue request it makes.
  runOnSources([this, box = mailbox_, source, client, id] {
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

// The last step of each request that went to the source queue, run on the loop. If the peer left
// while the source was working, there is no one to answer and the reply is dropped.
void CameraService::finishRequest(uint64_t connectionID, const wire::Message& reply) {
  Connection* c = connection(connectionID);
  if (!c) return;
  --c->pendingRequests;
  if (!c->send(reply)) disconnect(connectionID, "not reading its replies", true);
}

// ---- property requests ----

namespace {

// The object a request names, resolved on the loop and carried to the source queue. The shared
// pointers keep device, stream and provider source alive until the value has been read there.
struct PropertyTarget {
  enum class Kind { None, System, Device, Stream } kind = Kind::None;
  std::vector<ObjectID> deviceIDs;
  std::shared_ptr<ExtensionDevice> device;
  std::shared_ptr<ExtensionStream> stream;
  std::shared_ptr<ExtensionProviderSource> providerSource;
};

struct PropertyValue {
  OSStatus status = kNoError;
  wire::ValueType type = wire::ValueType::Bytes;
  std::string bytes;
};

// Copies the value's memory as it lies, in the host's byte order, so T must be a plain type
// without pointers. That serves here because both ends of the socket run on one machine.
template <typename T>
PropertyValue bytesOf(const T& value) {
  return {kNoError, wire::ValueType::Bytes, std::string(reinterpret_cast<const char*>(&value), sizeof value)};
}
// The receiver gets the number of ids from the byte count. An empty list is a success with zero
// bytes, not a failure.
PropertyValue idList(const std::vector<ObjectID>& ids) {
  return {kNoError, wire::ValueType::Bytes,
          std::string(reinterpret_cast<const char*>(ids.data()), ids.size() * sizeof(ObjectID))};
}
PropertyValue text(const std::string& value) { return {kNoError, wire::ValueType::String, value}; }
PropertyValue failure(OSStatus status) { return {status, wire::ValueType::Bytes, {}}; }

PropertyValue devicePropertyValue(const PropertyTarget& target, PropertySelector selector) {
  const auto& device = *target.device;
  switch (selector) {
    case kPropertyDeviceUID: return text(device.deviceID());
    case kPropertyName: return text(device.localizedName());
    case kPropertyStreams: {
      std::vector<ObjectID> ids;
      for (const auto& stream : device.streams()) ids.push_back(stream->objectID());
      return idList(ids);
    }
    // The manufacturer is a property of the provider, so the provider source is asked and not the
    // device's. A provider that is gone or names none reads as an unknown property.
    case kPropertyManufacturer: {
      if (!target.providerSource) return failure(kHardwareUnknownPropertyError);
      const auto properties = target.providerSource->providerPropertiesForProperties({Property::ProviderManufacturer});
      if (!properties || !properties->manufacturer) return failure(kHardwareUnknownPropertyError);
      return text(*properties->manufacturer);
    }
    case kPropertyModelUID:
    case kPropertyTransportType: {
      // One query serves both selectors and asks only for the property wanted. A source that is
      // gone and a value left unset both end as an unknown property.
      auto source = device.source();
      if (!source) return failure(kHardwareUnknownPropertyError);
      const auto properties = source->devicePropertiesForProperties(
          {selector == kPropertyModelUID ? Property::DeviceModel : Property::DeviceTransportType});
      if (selector == kPropertyModelUID && properties && properties->model) return text(*properties->model);
      if (selector == kPropertyTransportType && properties && properties->transportType)
        return bytesOf(*properties->transportType);
      return failure(kHardwareUnknownPropertyError);
    }
    default: return failure(kHardwareUnknownPropertyError);
  }
}

PropertyValue streamPropertyValue(const PropertyTarget& target, PropertySelector selector) {
  const auto& stream = *target.stream;
  switch (selector) {
    case kPropertyDeviceUID: return text(stream.streamID());
    case kPropertyName: return text(stream.localizedName());
    // Seen from an application, the direction of an input stream reads 0.
    case kPropertyDirection: return bytesOf(uint32_t{stream.direction() == StreamDirection::Sink ? 0u : 1u});
    case kPropertyFormatDescription:
    case kPropertyFrameRate: {
      auto source = stream.source();
      if (!source) return failure(kHardwareUnknownPropertyError);
      const auto properties =
          source->streamPropertiesForProperties({Property::StreamActiveFormatIndex, Property::StreamFrameDuration});
      if (selector == kPropertyFrameRate) {
        // Keeps a missing, invalid, zero or negative duration out of the division below. A
        // duration of 1/30 s is answered as 30.0.
        if (!properties || !properties->frameDuration || !properties->frameDuration->isValid() ||
            properties->frameDuration->value <= 0)
          return failure(kHardwareUnknownPropertyError);
        return bytesOf(1.0 / properties->frameDuration->seconds());
      }
      const auto formats = source->formats();
      // Without a stated active index the first format counts. The range check that follows covers
      // an empty format list too, as 0 >= 0.
      const uint32_t index = properties && properties->activeFormatIndex ? *properties->activeFormatIndex : 0;
      if (index >= formats.size() || !formats[index]) return failure(kHardwareUnknownPropertyError);
      const auto& description = formats[index]->formatDescription();
      return bytesOf(FormatDescriptionData{description.pixelFormat, description.width, description.height});
    }
    default: return failure(kHardwareUnknownPropertyError);
  }
}

// Only the global scope and the main element are answered. This is tested before the object, so a
// bad scope on an unknown object reads as an unknown property and not as a bad object.
PropertyValue propertyValue(const PropertyTarget& target, const PropertyAddress& address) {
  if (address.scope != kPropertyScopeGlobal || address.element != kPropertyElementMain)
    return failure(kHardwareUnknownPropertyError);
  switch (target.kind) {
    case PropertyTarget::Kind::System:
      return address.selector == kPropertyDevices ? idList(target.deviceIDs) : failure(kHardwareUnknownPropertyError);
    case PropertyTarget::Kind::Device: return devicePropertyValue(target, address.selector);
    case PropertyTarget::Kind::Stream: return streamPropertyValue(target, address.selector);
    case PropertyTarget::Kind::None: break;
  }
  return failure(kHardwareBadObjectError);
}

}  // namespace

bool CameraService::handlePropertyRequest(Connection& c, const wire::Header& header, const unsigned char* data,
                                          size_t size) {
  const auto request = wire::decodeBody<wire::PropertyRequest>(data, size);
  // With eight requests unanswered the ninth closes the connection. The count falls only when the
  // source queue has finished one, so this also bounds how much work a single peer can pile up
  // there.
  if (!request || c.pendingRequests >= kMaxPendingRequests) {
    disconnect(c.id, request ? "too many requests at once" : request.error().message.c_str(), true);
    return false;
  }
  PropertyTarget target;
  if (request->objectID == kSystemObject) {
    target.kind = PropertyTarget::Kind::System;
    // Held for this branch only; deviceFor and streamFor in the other branches take the same mutex
    // themselves. Devices are listed in the order they were registered, without those already
    // destroyed.
    std::lock_guard lock(registryMutex_);
    for (ObjectID id : registry_.deviceOrder)
      if (!registry_.devices[id].expired()) target.deviceIDs.push_back(id);
  } else if ((target.device = deviceFor(request->objectID))) {
    target.kind = PropertyTarget::Kind::Device;
    target.providerSource = providerSource_.lock();
  } else if ((target.stream = streamFor(request->objectID))) {
    target.kind = PropertyTarget::Kind::Stream;
  }
  ++c.pendingRequests;
  const PropertyAddress address{request->selector, request->scope, request->element};
  runOnSources([this, box = mailbox_, target = std::move(target), address, id = c.id, requestID = header.requestID] {
    PropertyValue value = propertyValue(target, address);
    // A value too long for one message is answered with an error and no bytes, so the client never
    // gets one cut short.
    if (value.bytes.size() > wire::kMaxPropertyValueSize) value = failure(kHardwareUnspecifiedError);
    wire::PropertyReply reply{value.status, static_cast<uint32_t>(value.type), static_cast<uint32_t>(value.bytes.size()), 0};
    const auto message = wire::encode(wire::Type::PropertyReply, requestID, reply, value.bytes.data(), value.bytes.size());
    box->post([this, id, message] { finishRequest(id, message); });
  });
  return true;
}

// ---- starting and stopping streams ----

bool CameraService::handleStart(Connection& c, const wire::Header& header, const unsigned char* data, size_t size) {
  const auto request = wire::decodeBody<wire::StreamRequest>(data, size);
  if (!request || c.pendingRequests >= kMaxPendingRequests) {
    disconnect(c.id, request ? "too many requests at once" : request.error().message.c_str(), true);
    return false;
  }
  ObjectID owner = 0;
  auto stream = streamFor(request->streamID, &owner);
  OSStatus status = kNoError;
  // The checks go from the device to the stream to the right to use it. A stream that exists but
  // belongs to another device counts as a bad stream.
  if (!deviceFor(request->deviceID)) status = kHardwareBadDeviceError;
  else if (!stream || owner != request->deviceID) status = kHardwareBadStreamError;
  else status = inputStreamRefusal(c, *stream, request->streamID);
  // A repeated start of a stream this client already has is answered with success and does not
  // reach the source. One client thus stands for at most one start of each stream, matched by one
  // stop.
  if (status != kNoError || c.started.count(request->streamID)) {
    if (!c.send(statusReply(wire::Type::StatusReply, header.requestID, status))) {
      disconnect(c.id, "not reading its replies", true);
      return false;
    }
    return true;
  }
  // Marked before the source hears of it, so the first frame sent after startStream reaches it.
  StartRecord record{request->deviceID, std::make_shared<std::atomic<bool>>(false)};
  c.started[request->streamID] = record;
  ++c.pendingRequests;
  // If the peer leaves before this block runs, disconnect has queued the matching stop behind it,
  // so the start is still undone.
  runOnSources([this, box = mailbox_, stream, record, client = c.client, id = c.id, streamID = request->streamID,
                requestID = header.requestID] {
    auto source = stream->source();
    OSStatus status = kNoError;
    if (!source || !source->authorizedToStartStreamForClient(client)) {
      status = kHardwareIllegalOperationError;
    } else {
      // Set before the call, not after it succeeded: once startStream has been called the source
      // gets its stop, even where the start reported a failure.
      record.startedAtSource->store(true);
      if (!source->startStream()) status = kHardwareUnspecifiedError;
    }
    box->post([this, id, streamID, status, requestID] {
      Connection* c = connection(id);
      if (!c) return;
      // Only a start turned away before startStream takes the mark back. After a failed
      // startStream the record stays, and the client's stop or its disconnect passes the stop on
      // to the source.
      if (status == kHardwareIllegalOperationError) c->started.erase(streamID);
      finishRequest(id, statusReply(wire::Type::StatusReply, requestID, status));
    });
  });
  return true;
}

namespace {

// Runs on the source queue: the stop that matches one client's start, if the source saw the start.
void stopAtSource(const std::shared_ptr<ExtensionStream>& stream, const StartRecord& record) {
  // The exchange lets one stop through for each record. A start that was refused authorisation
  // left the flag false, so the source hears no stop for it.
  if (!record.startedAtSource->exchange(false)) return;
  // A stop the source refuses leaves nothing for the service to undo: the client's start is over.
  if (auto source = stream ? stream->source() : nullptr) static_cast<void>(source->stopStream());
}

}  // namespace

bool CameraService::handleStop(Connection& c, const wire::Header& header, const unsigned char* data, size_t size) {
  const auto request = wire::decodeBody<wire::StreamRequest>(data, size);
  if (!request || c.pendingRequests >= kMaxPendingRequests) {
    disconnect(c.id, request ? "too many requests at once" : request.error().message.c_str(), true);
    return false;
  }
  auto started = c.started.find(request->streamID);
  // A client can only stop what it started itself: another client's stop must not end my stream.
  if (started == c.started.end() || started->second.deviceID != request->deviceID) {
    // There is nothing to stop, but the answer still tells a writer that lost its input stream
    // why. For an output stream, or a stream that no longer exists, it is success.
    const auto stream = streamFor(request->streamID);
    const OSStatus status = stream ? inputStreamRefusal(c, *stream, request->streamID) : kNoError;
    if (!c.send(statusReply(wire::Type::StatusReply, header.requestID, status))) {
      disconnect(c.id, "not reading its replies", true);
      return false;
    }
    return true;
  }
  const StartRecord record = started->second;
  // Erased at once and not when the source is done: from here on sendSampleBuffer skips this
  // client. A new start that arrives meanwhile gets a record and flag of its own, which this stop
  // does not touch.
  c.started.erase(started);
  ++c.pendingRequests;
  runOnSources([this, box = mailbox_, stream = streamFor(request->streamID), record, id = c.id,
                streamID = request->streamID, requestID = header.requestID] {
    stopAtSource(stream, record);
    box->post([this, id, streamID, requestID] {
      Connection* c = connection(id);
      if (!c) return;
      // A consume still waiting on this client ends now, so the consume loop can see the stop.
      auto queue = c->queues.find(streamID);
      // Completions are posted instead of called, here as everywhere in this code, so the
      // extension's consume loop runs on the source queue and not on the service's loop.
      if (queue != c->queues.end()) {
        for (auto& consumer : queue->second.consumers)
          runOnSources([consumer = std::move(consumer)] {
            consumer(Error{kHardwareNotRunningError, "the client stopped the stream"});
          });
        queue->second.consumers.clear();
      }
      finishRequest(id, statusReply(wire::Type::StatusReply, requestID, kNoError));
    });
  });
  return true;
}

// ---- the input stream's buffer queue ----

bool CameraService::handleCopyQueue(Connection& c, const wire::Header& header, const unsigned char* data,
                                    size_t size) {
  const auto request = wire::decodeBody<wire::QueueRequest>(data, size);
  if (!request || c.pendingRequests >= kMaxPendingRequests) {
    disconnect(c.id, request ? "too many requests at once" : request.error().message.c_str(), true);
    return false;
  }
  auto stream = streamFor(request->streamID);
  OSStatus refusal = kNoError;
  // The role matters only for a real input stream: a client that connected as StreamClient may
  // start and read streams but cannot become the writer of one.
  if (!stream || stream->direction() != StreamDirection::Sink) refusal = kHardwareBadStreamError;
  else if (c.role != wire::Role::Application) refusal = kHardwareIllegalOperationError;
  if (refusal != kNoError) {
    if (!c.send(wire::encode(wire::Type::QueueReply, header.requestID, wire::QueueReply{refusal, 0}))) {
      disconnect(c.id, "not reading its replies", true);
      return false;
    }
    return true;
  }
  ++c.pendingRequests;
  // The queue holds as many buffers as the stream declares for its sink queue.
  runOnSources([this, box = mailbox_, stream, id = c.id, streamID = request->streamID, requestID = header.requestID] {
    // Stays 1 if the source is gone or declares no size.
    uint32_t capacity = 1;
    if (auto source = stream->source()) {
      const auto properties = source->streamPropertiesForProperties({Property::StreamSinkBufferQueueSize});
      if (properties && properties->sinkBufferQueueSize)
        capacity = std::clamp<uint32_t>(*properties->sinkBufferQueueSize, 1, kMaxInputQueueCapacity);
    }
    box->post([this, id, streamID, capacity, requestID] {
      Connection* c = connection(id);
      if (!c) return;
      // The takeover happens here, back on the loop, and not when the request came in. If two
      // applications ask at nearly the same time, the one whose task runs last holds the queue.
      takeInputQueue(*c, streamID);
      // Creates the entry on the first request. A holder that asks again keeps the frames already
      // waiting and only gets the capacity set anew.
      c->queues[streamID].capacity = capacity;
      finishRequest(id, wire::encode(wire::Type::QueueReply, requestID, wire::QueueReply{kNoError, capacity}));
    });
  });
  return true;
}

bool CameraService::handleFrame(Connection& c, const unsigned char* data, size_t size, UniqueFd fd) {
  const auto message = wire::decodeBody<wire::Frame>(data, size);
  if (!message) {
    disconnect(c.id, message.error().message.c_str(), true);
    return false;
  }
  auto queue = c.queues.find(message->streamID);
  // Two kinds of peer may send frames for a stream: the one that holds its queue, and one that
  // held it and may not know yet that it lost it.
  if (queue == c.queues.end() && !c.displaced.count(message->streamID)) {
    disconnect(c.id, "frame for a stream whose buffer queue it does not hold", true);
    return false;
  }
  auto incoming = c.channel->receiveFrame(*message, std::move(fd));
  if (!incoming) {
    disconnect(c.id, incoming.error().message.c_str(), true);
    return false;
  }
  if (queue == c.queues.end()) {
    // Frames a displaced writer sent before it heard of it: taken in, so that the buffer ids stay
    // in step should it take the stream back, and dropped. It is told again, in case the first
    // note did not fit into its socket.
    sendQueueTaken(c, message->streamID);
    return true;
  }
  auto& frames = queue->second.frames;
  // With a capacity of 1 and one frame waiting, the new frame makes two and the older one leaves.
  // It is reported as Dequeued like a consumed one, so the writer can free the place it counted
  // for it.
  frames.push_back(std::move(*incoming));
  // The application's side keeps to the capacity; whatever comes beyond it replaces the oldest.
  while (frames.size() > queue->second.capacity) {
    c.send(wire::encode(wire::Type::Dequeued, 0,
                        wire::SequenceNote{message->streamID, 0, frames.front().sequence, nowNanoseconds()}));
    frames.pop_front();
  }
  serveConsumes(c, message->streamID);
  return connection(c.id) != nullptr;
}

void CameraService::serveConsumes(Connection& c, ObjectID streamID) {
  auto queue = c.queues.find(streamID);
  if (queue == c.queues.end()) return;
  auto& q = queue->second;
  while (!q.frames.empty() && !q.consumers.empty()) {
    // The frame moves into the block below and so keeps its received buffer in use until the
    // completion has returned.
    PeerChannel::IncomingFrame frame = std::move(q.frames.front());
    q.frames.pop_front();
    ConsumeCompletion consumer = std::move(q.consumers.front());
    q.consumers.pop_front();
    c.send(wire::encode(wire::Type::Dequeued, 0, wire::SequenceNote{streamID, 0, frame.sequence, nowNanoseconds()}));
    // Taken after the pop, so it tells whether further frames wait behind this one: with two
    // waiting it is true for the first and false for the second. It is a snapshot; more may have
    // come by the time the completion runs.
    const bool more = !q.frames.empty();
    runOnSources([consumer = std::move(consumer), frame = std::move(frame), more] {
      consumer(ConsumedSample{frame.sample, frame.sequence, frame.discontinuity, more});
    });
  }
}

// Only the connection that holds an input stream's buffer queue may start or stop that stream.
OSStatus CameraService::inputStreamRefusal(const Connection& c, const ExtensionStream& stream, ObjectID streamID) const {
  // Output streams are open to every client. For an input stream the holder passes, a writer that
  // lost the queue gets a permissions error, and a peer that never held it gets an illegal
  // operation.
  if (stream.direction() != StreamDirection::Sink || c.queues.count(streamID)) return kNoError;
  return c.displaced.count(streamID) ? kDevicePermissionsError : kHardwareIllegalOperationError;
}

// The input stream has one writer: the connection that took its queue last. The one before is
// displaced: its queue and what waits in it are dropped, the stream it had started is stopped
// (so clients see the placeholder until the new writer starts), and it is told.
void CameraService::takeInputQueue(Connection& c, ObjectID streamID) {
  // A writer that comes back is no longer displaced; otherwise its entry would outlast the new
  // queue.
  c.displaced.erase(streamID);
  auto holder = queueHolders_.find(streamID);
  // When the holder itself asks again, nothing is dropped and nobody is told.
  if (holder != queueHolders_.end() && holder->second != c.id) {
    if (Connection* previous = connection(holder->second)) {
      log_.notice("client %llu (pid %d) took the input stream over from client %llu (pid %d)",
                  static_cast<unsigned long long>(c.id), static_cast<int>(c.peer.pid),
                  static_cast<unsigned long long>(previous->id), static_cast<int>(previous->peer.pid));
      auto queue = previous->queues.find(streamID);
      if (queue != previous->queues.end()) {
        for (auto& consumer : queue->second.consumers)
          runOnSources([consumer = std::move(consumer)] {
            consumer(Error{kDevicePermissionsError, "another program took the input stream over"});
          });
        previous->queues.erase(queue);
      }
      previous->displaced.insert(streamID);
      auto started = previous->started.find(streamID);
      if (started != previous->started.end()) {
        // Queued before the new writer can start the stream, since its start is accepted only once
        // it holds the queue. The source therefore sees the old writer's stop first. Erasing the
        // record afterwards keeps the old writer's disconnect from stopping the stream again.
        runOnSources([stream = streamFor(streamID), record = started->second] { stopAtSource(stream, record); });
        previous->started.erase(started);
      }
      sendQueueTaken(*previous, streamID);
    }
  }
  queueHolders_[streamID] = c.id;
}

void CameraService::sendQueueTaken(Connection& c, ObjectID streamID) {
  c.send(wire::encode(wire::Type::QueueTaken, 0, wire::SequenceNote{streamID, 0, 0, nowNanoseconds()}));
}

void CameraService::consumeSampleBuffer(ObjectID streamID, ExtensionClientRef client, ConsumeCompletion completion) {
  // Refusals also go through the source queue, so the completion does not run inside the
  // consumeSampleBuffer call, and a consume loop that asks again from its completion does not
  // nest.
  auto refuse = [this](ConsumeCompletion completion, OSStatus code, const char* text) {
    runOnSources([completion = std::move(completion), code, text] { completion(Error{code, text}); });
  };
  if (!running_ || !client)
    return refuse(std::move(completion), kHardwareNotRunningError, "the camera service is not running");
  // The checks that need the connection wait until the task runs on the loop. The client is found
  // by its id, so one that has left in the meantime is reported as not connected.
  post([this, streamID, client, completion = std::move(completion), refuse]() mutable {
    Connection* c = connection(client->clientID());
    if (!c) return refuse(std::move(completion), kHardwareBadObjectError, "the client is not connected");
    auto queue = c->queues.find(streamID);
    if (queue == c->queues.end())
      return refuse(std::move(completion), kHardwareIllegalOperationError, "the client holds no buffer queue");
    // Four consumers may wait; a fifth is turned away at once and the four keep their places.
    if (queue->second.consumers.size() >= kMaxPendingConsumes)
      return refuse(std::move(completion), kSimpleQueueQueueIsFull, "too many consume requests");
    queue->second.consumers.push_back(std::move(completion));
    // A frame may already be waiting, in which case the new consumer is served now and not on the
    // next frame's arrival.
    serveConsumes(*c, streamID);
  });
}

void CameraService::notifyScheduledOutputChanged(ObjectID streamID, ScheduledOutput output) {
  post([this, streamID, output] {
    const auto message = wire::encode(wire::Type::ScheduledOutput, 0,
                                      wire::SequenceNote{streamID, 0, output.sequenceNumber, output.hostTimeInNanoseconds});
    // takeInputQueue removes the previous holder's entry, so the note reaches at most the one
    // connection that writes this stream.
    for (auto& [id, c] : connections_)
      if (c->queues.count(streamID)) c->send(message);
  });
}

// ---- sending to clients ----

void CameraService::sendSampleBuffer(ObjectID streamID, media::SampleBufferRef sampleBuffer, uint32_t discontinuity,
                                     uint64_t hostTimeNs) {
  if (!running_ || !sampleBuffer) return;
  post([this, streamID, sampleBuffer = std::move(sampleBuffer), discontinuity, hostTimeNs] {
    // The number is counted per stream, not per client, and rises even when nobody receives the
    // frame. A client for which frame 8 was dropped sees 7 and then 9.
    const PeerChannel::OutgoingFrame frame{streamID, ++outputSequence_[streamID], discontinuity, hostTimeNs};
    std::vector<uint64_t> broken;
    for (auto& [id, c] : connections_) {
      if (!c->started.count(streamID)) continue;
      const auto sent = c->channel->sendFrame(c->fd.get(), frame, *sampleBuffer);
      // Closed after the loop, as disconnect erases from the map being walked. A dropped frame is
      // no failure: it is only counted, and the client stays.
      if (!sent) broken.push_back(id);
      else if (*sent == PeerChannel::SendOutcome::Dropped) ++c->framesDropped;
    }
    for (uint64_t id : broken) disconnect(id, "socket failed", false);
  });
}

// ---- disconnecting ----

void CameraService::disconnect(uint64_t id, const char* reason, bool breach, bool quiet) {
  // A second call for the same id finds nothing and returns, so callers need not know whether the
  // connection is already closed.
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  // Taken out of the table first and kept alive here until the end. Lookups by id fail from now
  // on, and any reference a caller still has to this connection dangles once the function returns.
  std::unique_ptr<Connection> c = std::move(it->second);
  connections_.erase(it);
  if (breach && !quiet)
    log_.error("disconnecting client %llu (pid %d): %s", static_cast<unsigned long long>(id),
               static_cast<int>(c->peer.pid), reason);
  else if (!quiet)
    log_.info("client %llu (pid %d) %s", static_cast<unsigned long long>(id), static_cast<int>(c->peer.pid),
              reason);
  // Done while the descriptor is still open; it closes when c goes out of scope at the end.
  if (epollFd_.valid()) epoll_ctl(epollFd_.get(), EPOLL_CTL_DEL, c->fd.get(), nullptr);
  for (const auto& [streamID, queue] : c->queues) {
    auto holder = queueHolders_.find(streamID);
    // The entry goes only if it still names this connection. After a takeover it belongs to the
    // new writer and must stay.
    if (holder != queueHolders_.end() && holder->second == id) queueHolders_.erase(holder);
  }
  // A client that leaves stops what it started: a writer that vanished is a stopped input stream.
  for (auto& [streamID, record] : c->started)
    runOnSources([stream = streamFor(streamID), record] { stopAtSource(stream, record); });
  for (auto& [streamID, queue] : c->queues)
    for (auto& consumer : queue.consumers)
      runOnSources([consumer = std::move(consumer)] {
        consumer(Error{kHardwareBadObjectError, "the client disconnected"});
      });
  // Queued last, so the provider hears that the client left after the stops and consume errors
  // above. A peer that never greeted was not announced to it, and its leaving is not either.
  if (c->greeted)
    runOnSources([source = providerSource_, client = c->client] {
      if (auto provider = source.lock()) provider->disconnectClient(client);
    });
}

}  // namespace tamberlo::cmio
