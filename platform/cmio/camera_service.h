// The camera service behind an ExtensionProvider: the socket loop that carries the provider's
// devices to other processes. Internal to platform/cmio; the extension uses ExtensionProvider,
// ExtensionDevice and ExtensionStream.
//
// Threads: one loop thread owns every connection (epoll over the listening socket, the clients
// and a wake-up eventfd); other threads hand it work through post(). Calls into the sources run
// on the source queue, never on the loop thread, and their answers are posted back.
// Peers: only processes of this user are accepted (SO_PEERCRED). A peer that breaks the protocol
// is disconnected with a log line; sends to clients never block (a client that cannot take a
// frame misses it), and a client that keeps frames too long loses them (PeerChannel), so no
// client can hold the application's buffers. When a client goes away the service stops every
// stream it had started. An input stream has one writer: the connection that copied its buffer
// queue last (applications only). Only it may start or stop that stream; the writer before it
// is displaced (its started stream stopped, its queue dropped) and told with QueueTaken.
#pragma once

#include <atomic>
#include <climits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/cmio/extension_provider.h"
#include "platform/cmio/extension_stream.h"
#include "platform/cmio/unix_socket.h"
#include "platform/cmio/wire_protocol.h"
#include "platform/log/log.h"

namespace tamberlo::cmio {

class CameraService : public std::enable_shared_from_this<CameraService> {
 public:
  CameraService(std::weak_ptr<ExtensionProviderSource> providerSource,
                std::shared_ptr<dispatch::DispatchQueue> sourceQueue);
  ~CameraService();

  // Failures as ExtensionProvider::startService's (extension_provider.h).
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

  struct Connection;
  struct Mailbox;

 private:
  // Registry
  struct Registry {
    std::vector<ObjectID> deviceOrder;
    std::unordered_map<ObjectID, std::weak_ptr<ExtensionDevice>> devices;
    std::unordered_map<ObjectID, std::weak_ptr<ExtensionStream>> streams;
    std::unordered_map<ObjectID, ObjectID> streamDevice;
  };
  std::shared_ptr<ExtensionDevice> deviceFor(ObjectID id) const;
  std::shared_ptr<ExtensionStream> streamFor(ObjectID id, ObjectID* deviceID = nullptr) const;

  // Loop thread only.
  void run();
  void runPosted();
  int housekeepingTimeoutMs() const;
  void housekeeping();
  void takeBackOldHolds(uint64_t now);
  void pauseAccepting(int error);
  void resumeAccepting();
  void acceptConnections();
  void readConnection(uint64_t id);
  bool handleMessage(Connection& connection, const unsigned char* data, size_t size, UniqueFd fd);
  bool handleHello(Connection& connection, const wire::Header& header, const unsigned char* data, size_t size);
  bool handlePropertyRequest(Connection& connection, const wire::Header& header, const unsigned char* data,
                             size_t size);
  bool handleStart(Connection& connection, const wire::Header& header, const unsigned char* data, size_t size);
  bool handleStop(Connection& connection, const wire::Header& header, const unsigned char* data, size_t size);
  bool handleCopyQueue(Connection& connection, const wire::Header& header, const unsigned char* data, size_t size);
  bool handleFrame(Connection& connection, const unsigned char* data, size_t size, UniqueFd fd);
  void serveConsumes(Connection& connection, ObjectID streamID);
  OSStatus inputStreamRefusal(const Connection& connection, const ExtensionStream& stream, ObjectID streamID) const;
  void takeInputQueue(Connection& connection, ObjectID streamID);
  void sendQueueTaken(Connection& connection, ObjectID streamID);
  void finishRequest(uint64_t connectionID, const wire::Message& reply);
  // quiet: the caller has logged it already (in a rate-limited way).
  void disconnect(uint64_t id, const char* reason, bool breach, bool quiet = false);
  void closeSilentConnections(uint64_t now);
  void refuse(UniqueFd& fd, const PeerCredentials& peer, wire::RefusalReason reason, size_t limit);
  void noteRefusal(const PeerCredentials& peer, const wire::Refusal& refusal);
  Connection* connection(uint64_t id);
  void runOnSources(std::function<void()> task);
  void post(std::function<void()> task);

  const std::weak_ptr<ExtensionProviderSource> providerSource_;
  std::shared_ptr<dispatch::DispatchQueue> sourceQueue_;
  const log::Logger log_;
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
  uint64_t nextAcceptReportNs_ = 0;
  uint64_t acceptPauses_ = 0;
  int descriptorLimit_ = INT_MAX;
  int firstReservedDescriptor_ = INT_MAX;
  struct RefusalLog {
    uint64_t nextReportNs = 0;
    uint64_t count = 0;
  };
  std::unordered_map<uint32_t, RefusalLog> refusalLog_;  // by reason
  std::unordered_map<ObjectID, uint64_t> outputSequence_;
  std::unordered_map<ObjectID, uint64_t> queueHolders_;  // input stream → the connection holding its queue
};

// Destroys a queue from any thread, including one of its own blocks (then on a helper thread).
void destroyQueueSafely(std::shared_ptr<dispatch::DispatchQueue> queue);

}  // namespace tamberlo::cmio
