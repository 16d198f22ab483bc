// The real extension asked to update or stop while applications read the camera: it goes on
// serving until the last reader has gone, then ends with the status its unit maps to a restart
// (75) or to staying stopped (0), and tells its service manager (a notify socket of the test's
// own) what it is doing.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/base/unique_fd.h"
#include "shared/service_handover.h"
#include "tests/extension/camera_test_support.h"

using namespace tamberlo;
using namespace tamberlo::testing;

namespace {

// The service manager's end of sd_notify: a datagram socket that keeps every message.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = UniqueFd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bound_ = ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    timeval wait{0, 20000};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  bool bound() const { return bound_; }
  // Drops what was received so far (a new extension is about to start).
  void forget() {
    char buffer[4096];
    while (::recv(fd_.get(), buffer, sizeof buffer, 0) > 0) {
    }
    messages_.clear();
  }
  std::string environment() const { return "NOTIFY_SOCKET=" + path_; }

  // Waits for a message holding `text`; everything received so far stays in messages().
  bool waitFor(const std::string& text, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = Clock::now() + timeout;
    do {
      for (const std::string& message : messages_) {
        if (message.find(text) != std::string::npos) return true;
      }
      char buffer[4096];
      const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
      if (n > 0) messages_.emplace_back(buffer, size_t(n));
    } while (Clock::now() < deadline);
    return false;
  }

 private:
  std::string path_;
  UniqueFd fd_;
  bool bound_ = false;
  std::vector<std::string> messages_;
};

std::optional<int> exitStatusWithin(ExtensionProcess& extension, std::chrono::milliseconds timeout) {
  const std::optional<int> status = extension.process().wait(timeout);
  if (!status || !WIFEXITED(*status)) return std::nullopt;
  return WEXITSTATUS(*status);
}

class HandOverTest : public ::testing::Test {
 protected:
  // The loopback and PipeWire outputs are off: readers here are camera-service clients, which
  // the pump counts the same way as the outputs' consumers.
  std::unique_ptr<ExtensionProcess> startExtension(const std::string& program = {}) {
    notify.forget();
    auto extension = std::make_unique<ExtensionProcess>(
        std::nullopt,
        std::vector<std::string>{notify.environment(), "TAMBERLO_V4L2_OUTPUT=0", "TAMBERLO_PIPEWIRE_OUTPUT=0"},
        program);
    EXPECT_TRUE(extension->started()) << extension->log();
    EXPECT_TRUE(notify.waitFor("READY=1")) << extension->log();
    return extension;
  }

  TempFolder temp;
  NotifySocket notify{temp.file("notify")};
};

TEST_F(HandOverTest, ARequestWithNobodyReadingEndsAtOnceWithItsStatus) {
  struct Case {
    const char* name;
    int signal;
    int exitStatus;
  };
  const Case cases[] = {
      {"update", camera::kUpdateWhenIdleSignal, camera::kExitHandOver},
      {"stop", camera::kStopWhenIdleSignal, 0},
  };
  ASSERT_TRUE(notify.bound());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto extension = startExtension();
    ASSERT_TRUE(extension->started());
    extension->process().signal(c.signal);
    EXPECT_EQ(exitStatusWithin(*extension, 5s), c.exitStatus) << extension->log();
    EXPECT_TRUE(notify.waitFor("STOPPING=1", 1s));
  }
}

// The call goes on: frames keep coming while the request waits, and the extension ends only once
// the reader has stopped. A later request replaces an earlier one.
TEST_F(HandOverTest, ARequestWaitsForTheLastReaderToLeave) {
  struct Case {
    const char* name;
    std::vector<int> signals;
    const char* waitingStatus;
    int exitStatus;
  };
  const Case cases[] = {
      {"update", {camera::kUpdateWhenIdleSignal}, camera::kStatusUpdateWaiting, camera::kExitHandOver},
      {"stop", {camera::kStopWhenIdleSignal}, camera::kStatusStopWaiting, 0},
      {"stop, then install again", {camera::kStopWhenIdleSignal, camera::kUpdateWhenIdleSignal},
       camera::kStatusUpdateWaiting, camera::kExitHandOver},
  };
  ASSERT_TRUE(notify.bound());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto extension = startExtension();
    ASSERT_TRUE(extension->started());
    auto found = findCamera();
    ASSERT_TRUE(found);
    FrameRecorder first(extension->folder());
    FrameRecorder second(extension->folder());
    ASSERT_EQ(first.start(*found), cmio::ServiceStatus::Ok);
    ASSERT_EQ(second.start(*found), cmio::ServiceStatus::Ok);
    ASSERT_TRUE(first.waitForCount(3));

    for (int signal : c.signals) {
      extension->process().signal(signal);
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(notify.waitFor(std::string("STATUS=") + c.waitingStatus)) << extension->log();
    const size_t before = first.count();
    EXPECT_TRUE(first.waitForCount(before + 15, 5s)) << "the reader got no more frames";
    EXPECT_FALSE(exitStatusWithin(*extension, 0ms)) << extension->log();

    EXPECT_EQ(first.stop(), cmio::ServiceStatus::Ok);
    EXPECT_TRUE(second.waitForCount(second.count() + 10, 5s));
    EXPECT_FALSE(exitStatusWithin(*extension, 300ms)) << "ended while a reader was left\n" << extension->log();

    EXPECT_EQ(second.stop(), cmio::ServiceStatus::Ok);
    EXPECT_EQ(exitStatusWithin(*extension, 5s), c.exitStatus) << extension->log();
  }
}

// A package upgrade replaces the program file under a running extension, and removing the package
// deletes it: run by a service manager, the extension hands over to the new file (or stops) once
// nobody reads the camera, and not before.
TEST_F(HandOverTest, AReplacedOrRemovedProgramHandsOverOrStopsOnceIdle) {
  struct Case {
    const char* name;
    bool replace;
    const char* waitingStatus;
    int exitStatus;
  };
  const Case cases[] = {
      {"upgraded", true, camera::kStatusUpdateWaiting, camera::kExitHandOver},
      {"removed", false, camera::kStatusStopWaiting, 0},
  };
  ASSERT_TRUE(notify.bound());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string program = temp.file(std::string("tamberlo-camera-extension-") + c.name);
    std::filesystem::copy_file(binPath("tamberlo-camera-extension"), program);
    auto extension = startExtension(program);
    ASSERT_TRUE(extension->started());
    auto found = findCamera();
    ASSERT_TRUE(found);
    FrameRecorder reader(extension->folder());
    ASSERT_EQ(reader.start(*found), cmio::ServiceStatus::Ok);
    ASSERT_TRUE(reader.waitForCount(3));

    if (c.replace) {
      // As dpkg does: the new file beside the old, renamed over it.
      std::filesystem::copy_file(binPath("tamberlo-camera-extension"), program + ".dpkg-new");
      ASSERT_EQ(::rename((program + ".dpkg-new").c_str(), program.c_str()), 0);
    } else {
      ASSERT_TRUE(std::filesystem::remove(program));
    }
    EXPECT_TRUE(notify.waitFor(std::string("STATUS=") + c.waitingStatus)) << extension->log();
    EXPECT_TRUE(reader.waitForCount(reader.count() + 15, 5s));
    EXPECT_FALSE(exitStatusWithin(*extension, 0ms));

    EXPECT_EQ(reader.stop(), cmio::ServiceStatus::Ok);
    EXPECT_EQ(exitStatusWithin(*extension, 5s), c.exitStatus) << extension->log();
  }
}

}  // namespace
