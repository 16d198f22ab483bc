// The application-side calls as the camera feeder uses them, against the real extension.
#include "platform/cmio/client/cmio_client.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <thread>

#include "platform/cmio/client/object_search.h"
#include "platform/cmio/wire/rendezvous.h"
#include "platform/cmio/wire/unix_socket.h"
#include "platform/cmio/wire/wire_protocol.h"
#include "shared/camera_identity.h"
#include "tests/extension/camera_test_support.h"

using namespace tamberlo;
using namespace tamberlo::testing;

namespace {

media::SampleBufferRef sampleOf(const media::Frame& frame) {
  return media::makeReadySampleBuffer(frame, *media::makeFormatDescriptionForImageBuffer(frame),
                                      {media::MediaTime::make(1, 10), media::hostTimeNow(), media::MediaTime::invalid()})
      .value();
}

TEST(ApplicationSide, WithoutAServiceThereAreNoDevices) {
  TempFolder temp;
  setenv(cmio::kServiceDirEnvironment, (temp.path() + "/nobody").c_str(), 1);
  cmio::resetApplicationConnection();
  const auto devices = cmio::readProperty(cmio::kSystemObject, {cmio::kPropertyDevices});
  ASSERT_EQ(cmio::statusOf(devices), cmio::ServiceStatus::Ok);
  EXPECT_TRUE(devices->bytes.empty());
  EXPECT_TRUE(cmio::readObjectList(cmio::kSystemObject, cmio::kPropertyDevices).empty());
  EXPECT_FALSE(cmio::findDeviceByUID(camera::kDeviceID));
  EXPECT_EQ(cmio::statusOf(cmio::readProperty(2, {cmio::kPropertyDeviceUID})), cmio::ServiceStatus::NoSuchObject);
  EXPECT_NE(cmio::statusOf(cmio::streamCopyBufferQueue(4, nullptr)), cmio::ServiceStatus::Ok);
}

TEST(ApplicationSide, DeviceIsFoundWhateverTheLetterCaseOfItsUID) {
  ExtensionProcess extension;
  ASSERT_TRUE(extension.started()) << extension.log();
  std::string lower = camera::kDeviceID;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto device = cmio::findDeviceByUID(lower);
  ASSERT_TRUE(device);
  EXPECT_EQ(cmio::findDeviceByUID(camera::kDeviceID), device);
  EXPECT_FALSE(cmio::findDeviceByUID("6E1C3B52-7C0E-4F8A-9B56-2D0C5A7E41A9"));
  const auto search = cmio::findInputStream(*device);
  ASSERT_EQ(search.streams.size(), 2u);
  EXPECT_EQ(search.directions[0], 1u);
  EXPECT_EQ(search.directions[1], 0u);
  EXPECT_EQ(search.inputStream, search.streams[1]);
}

TEST(ApplicationSide, BufferQueueCountsCapacityAndStatusCodes) {
  ExtensionProcess extension;
  ASSERT_TRUE(extension.started()) << extension.log();
  const auto camera = findCamera();
  ASSERT_TRUE(camera);

  EXPECT_EQ(cmio::statusOf(cmio::streamCopyBufferQueue(camera->output, nullptr)), cmio::ServiceStatus::NoSuchStream)
      << "only the input stream has a queue to write";
  const auto copied = cmio::streamCopyBufferQueue(camera->input, nullptr);
  ASSERT_EQ(cmio::statusOf(copied), cmio::ServiceStatus::Ok);
  const cmio::SimpleQueueRef queue = *copied;
  ASSERT_TRUE(queue);
  EXPECT_EQ(queue->capacity(), 1) << "the extension declares a sink queue of one buffer";
  EXPECT_EQ(queue->count(), 0);
  EXPECT_EQ(cmio::statusOf(queue->enqueue(nullptr)), cmio::ServiceStatus::NothingToSend);

  // Not started yet, so nothing is consumed: the one buffer fills the queue.
  const media::Frame frame = solidFrame(0xFF102030);
  ASSERT_EQ(cmio::statusOf(queue->enqueue(sampleOf(frame))), cmio::ServiceStatus::Ok);
  EXPECT_EQ(queue->count(), 1);
  const auto full = queue->enqueue(sampleOf(frame));
  EXPECT_EQ(cmio::statusOf(full), cmio::ServiceStatus::QueueFull);
  EXPECT_EQ(full.error().message, "the queue is full") << "failures carry the status in words";

  EXPECT_EQ(cmio::statusOf(cmio::deviceStartStream(999, camera->input)), cmio::ServiceStatus::NoSuchDevice);
  EXPECT_EQ(cmio::statusOf(cmio::deviceStartStream(camera->device, 999)), cmio::ServiceStatus::NoSuchStream);
  ASSERT_EQ(cmio::statusOf(cmio::deviceStartStream(camera->device, camera->input)), cmio::ServiceStatus::Ok);
  const auto deadline = Clock::now() + 10s;
  while (queue->count() > 0 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(queue->count(), 0) << "the started stream took the waiting buffer";
  while (queue->lastScheduledSequence() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(queue->lastScheduledSequence(), 1u) << "the extension reports the sequence number it scheduled";

  // The extension goes away: the queue the application holds refuses from then on.
  extension.process().signal(SIGKILL);
  ASSERT_TRUE(extension.process().wait(10s));
  cmio::ServiceStatus status = cmio::ServiceStatus::Ok;
  while (status != cmio::ServiceStatus::NotRunning && Clock::now() < deadline) {
    status = cmio::statusOf(queue->enqueue(sampleOf(frame)));
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(status, cmio::ServiceStatus::NotRunning);
}

}  // namespace

namespace {

// The input stream tells whether some program holds its buffer queue: a writer that was pushed
// aside reads it to know when the input is free again.
TEST(ApplicationSide, InputHeldTellsWhetherAWriterHoldsTheQueue) {
  ExtensionProcess extension;
  ASSERT_TRUE(extension.started()) << extension.log();
  const auto camera = findCamera();
  ASSERT_TRUE(camera);
  EXPECT_EQ(cmio::readUInt32Property(camera->input, cmio::kPropertyInputHeld), 0u);
  EXPECT_FALSE(cmio::readUInt32Property(camera->output, cmio::kPropertyInputHeld)) << "only an input has a writer";
  {
    auto queue = cmio::streamCopyBufferQueue(camera->input, nullptr);
    ASSERT_TRUE(queue) << queue.error().message;
    EXPECT_EQ(cmio::readUInt32Property(camera->input, cmio::kPropertyInputHeld), 1u);
  }
  // The holder's connection goes away: the queue with it.
  cmio::resetApplicationConnection();
  bool free = false;
  for (int i = 0; i < 100 && !free; ++i) {
    free = cmio::readUInt32Property(camera->input, cmio::kPropertyInputHeld) == 0u;
    if (!free) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(free);
}

// The output stream counts its readers: a client that starts it, and nobody once it has gone.
TEST(ApplicationSide, ClientsReadingCountsTheOutputsReaders) {
  ExtensionProcess extension;
  ASSERT_TRUE(extension.started()) << extension.log();
  const auto camera = findCamera();
  ASSERT_TRUE(camera);
  EXPECT_EQ(cmio::readUInt32Property(camera->output, cmio::kPropertyClientsReading), 0u);
  EXPECT_FALSE(cmio::readUInt32Property(camera->input, cmio::kPropertyClientsReading)) << "only an output is read";
  ChildProcess watcher;
  ASSERT_TRUE(watcher.start({std::string(TAMBERLO_BIN_DIR) + "/tamberlo-camera", "watch", "--seconds", "20"},
                            environmentWith({"TAMBERLO_CAMERA_SERVICE_DIR=" + extension.folder()}),
                            extension.folder() + "/watch.log"));
  auto readersBecome = [&](uint32_t count) {
    for (int i = 0; i < 250; ++i) {
      if (cmio::readUInt32Property(camera->output, cmio::kPropertyClientsReading) == count) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  };
  EXPECT_TRUE(readersBecome(1u)) << watcher.output();
  watcher.stop();
  EXPECT_TRUE(readersBecome(0u));
}

// A camera service that does not answer (its process stopped) holds up only the thread that
// waits for it: another thread asking about the connection is answered at once.
TEST(ApplicationSide, AGreetingThatHangsHoldsNoLock) {
  ExtensionProcess extension;
  ASSERT_TRUE(extension.started()) << extension.log();
  cmio::resetApplicationConnection();
  ASSERT_EQ(::kill(extension.process().pid(), SIGSTOP), 0);
  std::atomic<bool> done{false};
  size_t devicesFound = 0;
  std::string greeterProblem;
  std::thread greeter([&] {
    devicesFound = cmio::readObjectList(cmio::kSystemObject, cmio::kPropertyDevices).size();
    greeterProblem = cmio::lastConnectionProblem();
    done = true;
  });
  std::this_thread::sleep_for(300ms);  // the greeter is waiting for the greeting's answer now
  const auto start = Clock::now();
  static_cast<void>(cmio::lastConnectionProblem());
  const auto waited = Clock::now() - start;
  const bool greeterStillWaits = !done.load();
  ::kill(extension.process().pid(), SIGCONT);
  greeter.join();
  ASSERT_TRUE(greeterStillWaits) << "the greeting did not wait: nothing was tested (" << devicesFound
                                 << " devices found; connection problem: \"" << greeterProblem << "\")\n"
                                 << extension.log();
  EXPECT_LT(waited, 1s) << "waited for another thread's greeting";
}

}  // namespace

namespace {

// Many threads asking at once on the process's one connection: every answer reaches the thread
// that asked, and the service never takes the crowd of requests for a breach.
TEST(ApplicationSide, RequestsFromManyThreadsEachGetTheirOwnAnswer) {
  ExtensionProcess extension;
  ASSERT_TRUE(extension.started()) << extension.log();
  const auto camera = findCamera();
  ASSERT_TRUE(camera);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Each thread asks a different question, so a crossed answer shows.
        const bool input = (t + i) % 2 == 0;
        const auto direction = cmio::readUInt32Property(input ? camera->input : camera->output, cmio::kPropertyDirection);
        if (direction != (input ? 0u : 1u)) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(extension.logCount("disconnecting client"), 0u) << extension.log();
}

}  // namespace

namespace {

namespace wire = cmio::wire;

// A service that greets one connection and answers every property request with the same value,
// of the kind it is told: the value a broken or hostile service could give for any property.
// It serves on its own thread until the client leaves or nothing comes for five seconds.
class OneAnswerService {
 public:
  OneAnswerService(const std::string& folder, wire::ValueType type, std::string value)
      : type_(type), value_(std::move(value)) {
    auto listened = cmio::listenAt(cmio::socketPathIn(folder));
    if (listened) listenFd_ = std::move(*listened);
    thread_ = std::thread([this] { serve(); });
  }
  ~OneAnswerService() { thread_.join(); }
  bool listening() const { return listenFd_.valid(); }
  int answered() const { return answered_.load(); }

 private:
  static bool readable(int fd) {
    pollfd ready{fd, POLLIN, 0};
    return poll(&ready, 1, 5000) == 1;
  }
  void serve() {
    if (!listenFd_.valid() || !readable(listenFd_.get())) return;
    UniqueFd connection(accept4(listenFd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    unsigned char buffer[wire::kMaxMessageSize];
    while (connection.valid() && readable(connection.get())) {
      cmio::Datagram datagram{buffer, sizeof buffer};
      const auto received = cmio::receiveDatagram(connection.get(), datagram);
      if (!received || *received != cmio::ReceiveResult::Received) return;
      const auto header = wire::decodeHeader(buffer, datagram.size);
      if (!header) return;
      wire::Message reply;
      if (header->type == static_cast<uint16_t>(wire::Type::Hello)) {
        reply = wire::encode(wire::Type::HelloReply, header->requestID, wire::HelloReply{0, wire::kVersion});
      } else if (header->type == static_cast<uint16_t>(wire::Type::PropertyRequest)) {
        const wire::PropertyReply body{0, static_cast<uint32_t>(type_), static_cast<uint32_t>(value_.size()), 0};
        reply = wire::encode(wire::Type::PropertyReply, header->requestID, body, value_.data(), value_.size());
        ++answered_;
      } else {
        continue;
      }
      if (!cmio::wasSent(cmio::sendDatagram(connection.get(), reply.bytes, reply.size))) return;
    }
  }

  const wire::ValueType type_;
  const std::string value_;
  UniqueFd listenFd_;
  std::atomic<int> answered_{0};
  std::thread thread_;
};

// The typed readers hand out a value only when it is of their kind and size, whatever the service
// sends: bytes where a string belongs are no string, a string is no list, and a value longer than
// a number is no number (rather than its first bytes).
TEST(ApplicationSide, AServiceAnsweringWithTheWrongKindOfValueIsReadAsAbsent) {
  struct Case {
    const char* what;
    wire::ValueType type;
    std::string value;
    bool isString;
  } cases[] = {
      {"sixteen bytes", wire::ValueType::Bytes, std::string(16, '\x7f'), false},
      {"a string of sixteen letters", wire::ValueType::String, "0123456789abcdef", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder temp;
    const std::string folder = temp.path() + "/camera";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    OneAnswerService service(folder, c.type, c.value);
    ASSERT_TRUE(service.listening());
    setenv(cmio::kServiceDirEnvironment, folder.c_str(), 1);
    cmio::resetApplicationConnection();

    const auto text = cmio::readStringProperty(7, cmio::kPropertyDeviceUID);
    EXPECT_EQ(text.has_value(), c.isString);
    if (c.isString && text) EXPECT_EQ(*text, c.value);
    EXPECT_EQ(cmio::readObjectList(cmio::kSystemObject, cmio::kPropertyDevices).size(), c.isString ? 0u : 4u);
    EXPECT_FALSE(cmio::readUInt32Property(7, cmio::kPropertyDirection));
    EXPECT_FALSE(cmio::readDoubleProperty(7, cmio::kPropertyFrameRate));
    EXPECT_FALSE(cmio::readFormatDescription(7));
    EXPECT_EQ(service.answered(), 5) << "the readers did not all reach the service: nothing was tested";
    cmio::resetApplicationConnection();
  }
  unsetenv(cmio::kServiceDirEnvironment);
}

}  // namespace
