// The camera service behind an ExtensionProvider: the socket loop that carries the provider's
// devices to other processes. Internal to platform/cmio; the extension uses ExtensionProvider,
// ExtensionDevice and ExtensionStream.
//
// Threads: one loop thread owns every connection (epoll over the listening socket, the clients
// and a wake-up eventfd); other threads hand it work through post(). Calls into the sources run
// on the source queue, never on the loop thread, and their answers are posted back.
// Peers: only processes of this user are accepted (SO_PEERCRED). A peer that breaks the protocol
// is disconnected with a log line (rate-limited, as is every line a peer can cause); one turn of
// the loop accepts a bounded number of connections, and a full camera makes room for a newcomer
// by closing a connection without a stream (evictForNewcomer); sends to clients never block (a client that cannot take a
// frame misses it), and a client that keeps frames too long loses them (PeerChannel), so no
// client can hold the application's buffers. When a client goes away the service stops every
// stream it had started. An input stream has one writer: the connection that copied its buffer
// queue last (applications only). Only it may start or stop that stream; the writer before it
// is displaced (its started stream stopped, its queue dropped) and told with QueueTaken.
//
// The implementation is one file per topic, named in the private section below: the service's
// life (camera_service.cpp), the loop (_loop), who is served (_handshake), the property table
// (_properties), starting and stopping streams (_streams), the input queue (_input) and the
// fan-out to clients (_output); what they share is in camera_service_internal.h.
#pragma once

#include <atomic>
#include <climits>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/cmio/server/extension_provider.h"
#include "platform/cmio/server/extension_stream.h"
#include "platform/cmio/wire/unix_socket.h"
#include "platform/cmio/wire/wire_protocol.h"
#include "platform/log/log.h"
#include "platform/log/rate_limited_log.h"

namespace tamberlo::cmio {

class CameraService : public std::enable_shared_from_this<CameraService> {
 public:
  CameraService(std::weak_ptr<ExtensionProviderSource> providerSource,
                std::shared_ptr<dispatch::DispatchQueue> sourceQueue);
  ~CameraService();

  // Starts the loop thread; stop() joins it and stops every stream the clients had started.
  // start's failures are ExtensionProvider::startService's (extension_provider.h).
  Result<void> start(const ServiceOptions& options);
  void stop();
  std::string folder() const;

  // Object registry (any thread).
  ObjectID registerDevice(const std::shared_ptr<ExtensionDevice>& device);
  ObjectID registerStream(ObjectID deviceID, const std::shared_ptr<ExtensionStream>& stream);

  // From ExtensionStream (any thread).
  void sendSampleBuffer(ObjectID streamID, media::SampleBufferRef sampleBuffer, uint32_t discontinuity,
                        uint64_t hostTimeNs);
  void consumeSampleBuffer(ObjectID streamID, ExtensionClientRef client, ConsumeCompletion completion);
  void notifyScheduledOutputChanged(ObjectID streamID, ScheduledOutput output);

  // Defined in camera_service_internal.h.
  struct Connection;
  struct Mailbox;

 private:
  struct Registry {
    std::vector<ObjectID> deviceOrder;
    std::unordered_map<ObjectID, std::weak_ptr<ExtensionDevice>> devices;
    std::unordered_map<ObjectID, std::weak_ptr<ExtensionStream>> streams;
    std::unordered_map<ObjectID, ObjectID> streamDevice;
  };
  std::shared_ptr<ExtensionDevice> deviceFor(ObjectID id) const;
  std::shared_ptr<ExtensionStream> streamFor(ObjectID id, ObjectID* deviceID = nullptr) const;

  // camera_service.cpp: starting the service, and handing work between threads.
  Result<void> openListeningSocket(const ServiceOptions& options);
  void runOnSources(std::function<void()> task);
  void post(std::function<void()> task);

  // camera_service_loop.cpp, loop thread only: the loop, reading messages, and disconnecting.
  void run();
  void runPosted();
  int housekeepingTimeoutMs() const;
  void housekeeping();
  void readConnection(uint64_t id);
  // Each handle* returns false when it closed the connection.
  bool handleMessage(Connection& connection, const unsigned char* data, size_t size, UniqueFd fd);
  bool handleBufferNote(Connection& connection, wire::Type type, const unsigned char* data, size_t size);
  // The request's body, or nothing when the peer broke the protocol or has too many requests
  // outstanding (the connection is closed then).
  template <typename Request>
  std::optional<Request> decodeRequest(Connection& connection, const unsigned char* data, size_t size);
  // Sends a reply at once; false when the peer does not read its replies (the connection is closed).
  bool reply(Connection& connection, const wire::Message& message);
  // Sends the reply to a request answered on the source queue, if the connection is still there.
  void finishRequest(uint64_t connectionID, const wire::Message& reply);
  // breach: the peer broke the protocol. quiet: the caller has logged it already.
  void disconnect(uint64_t id, const char* reason, bool breach, bool quiet = false);
  Connection* connection(uint64_t id);

  // camera_service_handshake.cpp, loop thread only: accepting, refusing and greeting peers.
  void acceptConnections();
  std::optional<wire::RefusalReason> admissionRefusal(const UniqueFd& fd, const PeerCredentials& peer,
                                                      size_t* limit) const;
  void admit(UniqueFd fd, const PeerCredentials& peer);
  void pauseAccepting(int error);
  void resumeAccepting();
  void refuse(UniqueFd& fd, const PeerCredentials& peer, wire::RefusalReason reason, size_t limit);
  void noteRefusal(const PeerCredentials& peer, const wire::Refusal& refusal);
  // Makes room for a newcomer of process `pid` by closing the connection that has gone longest
  // without a stream among those it may push out (camera_service_handshake.cpp has the rule);
  // false when there is none.
  bool evictForNewcomer(pid_t pid, uint64_t now);
  void closeSilentConnections(uint64_t now);
  bool handleHello(Connection& connection, const wire::Header& header, const unsigned char* data, size_t size);

  // camera_service_properties.cpp, loop thread only.
  bool handlePropertyRequest(Connection& connection, const wire::Header& header, const unsigned char* data,
                             size_t size);

  // camera_service_streams.cpp, loop thread only: clients starting and stopping streams.
  bool handleStart(Connection& connection, const wire::Header& header, const unsigned char* data, size_t size);
  bool handleStop(Connection& connection, const wire::Header& header, const unsigned char* data, size_t size);

  // camera_service_input.cpp, loop thread only: the input stream's buffer queue.
  bool handleCopyQueue(Connection& connection, const wire::Header& header, const unsigned char* data, size_t size);
  bool handleFrame(Connection& connection, const unsigned char* data, size_t size, UniqueFd fd);
  void serveConsumes(Connection& connection, ObjectID streamID);
  // Completes every waiting consume with `why`, on the source queue.
  void failConsumes(std::deque<ConsumeCompletion>& consumers, const Error& why);
  // The status a start or stop of the stream is refused with (ServiceStatus::Ok: allowed).
  ServiceStatus inputStreamRefusal(const Connection& connection, const ExtensionStream& stream,
                                   ObjectID streamID) const;
  void takeInputQueue(Connection& connection, ObjectID streamID);
  void displace(Connection& writer, ObjectID streamID);
  void sendQueueTaken(Connection& connection, ObjectID streamID);

  // camera_service_output.cpp, loop thread only: the fan-out of an output stream's frames.
  void takeBackOldHolds(uint64_t now);

  const std::weak_ptr<ExtensionProviderSource> providerSource_;
  std::shared_ptr<dispatch::DispatchQueue> sourceQueue_;
  const log::Logger log_;
  // Every line a peer can cause goes through here: a flood of peers writes a few lines a minute.
  log::RateLimitedLog peerLog_{log_};
  std::atomic<ObjectID> nextObjectID_{2};

  mutable std::mutex registryMutex_;
  Registry registry_;  // guarded by registryMutex_

  // Set in start(), read-only afterwards until stop().
  std::string folder_;
  std::string socketPath_;
  UniqueFd listenFd_;
  UniqueFd lockFd_;
  UniqueFd epollFd_;
  std::shared_ptr<Mailbox> mailbox_;
  std::thread thread_;
  std::atomic<bool> running_{false};

  // loop thread only
  std::unordered_map<uint64_t, std::unique_ptr<Connection>> connections_;
  uint64_t nextConnectionID_ = 16;
  uint64_t nextHousekeepingNs_ = 0;
  uint64_t acceptPausedUntilNs_ = 0;  // 0 while accepting
  int descriptorLimit_ = INT_MAX;
  int firstReservedDescriptor_ = INT_MAX;
  std::unordered_map<ObjectID, uint64_t> outputSequence_;
  std::unordered_map<ObjectID, uint64_t> queueHolders_;  // input stream → the connection holding its queue
};

// Drops a reference to a queue from any thread. When it is the last one and the caller is one of
// the queue's own blocks (an owner that died on its own queue), the queue cannot join its own
// thread, so a helper thread destroys it once that block has returned. The helper is detached
// on purpose: it holds nothing but that last reference, nothing waits for it or refers to it, and
// it ends as soon as the queue's destructor has joined the worker.
void destroyQueueSafely(std::shared_ptr<dispatch::DispatchQueue> queue);

}  // namespace tamberlo::cmio
