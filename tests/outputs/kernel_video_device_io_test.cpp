/*
 * Exercises the kernel-backed device I/O without a loopback module. Listing runs against temporary
 * folders that take the place of sysfs and /dev, while opening, writing, opener counting and
 * waiting use the character devices /dev/null and /dev/full. Failures are checked by error domain
 * and errno value, since callers receive them in a Result.
 */
#include "platform/v4l2out/kernel_video_device_io.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/support/error_printing.h"
#include "tests/support/temp_folder.h"

namespace tamberlo::v4l2out {
namespace {

namespace fs = std::filesystem;

// Gives each test a root folder with empty `sys` and `dev` folders in it, to be filled with the
// entries that test needs.
class KernelVideoDeviceIOTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty path the folders below would be created relative to the working directory.
    ASSERT_FALSE(temp.path().empty());
    root = temp.path();
    fs::create_directories(root / "sys");
    fs::create_directories(root / "dev");
  }

  // Writes the name with a newline at its end, as sysfs does; the listing is expected to return it
  // without.
  void addSysfsNode(const std::string& entry, const std::string& name) {
    fs::create_directories(root / "sys" / entry);
    std::ofstream(root / "sys" / entry / "name") << name << "\n";
  }

  tamberlo::testing::TempFolder temp;
  fs::path root;
};

// Sorted as text, video10 would come before video2, so this pair shows that the number decides.
// The paths are expected under `dev` although no such files exist there: sysfs alone supplies the
// entries.
TEST_F(KernelVideoDeviceIOTest, ListsNodesWithTheirNamesInNumberOrder) {
  addSysfsNode("video10", "Tamberlo");
  addSysfsNode("video2", "Integrated Camera: Integrated C");
  addSysfsNode("vbi0", "not a video node");
  KernelVideoDeviceIO io((root / "sys").string(), (root / "dev").string());
  const auto nodes = io.listNodes();
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].path, (root / "dev" / "video2").string());
  EXPECT_EQ(nodes[0].name, "Integrated Camera: Integrated C");
  EXPECT_EQ(nodes[1].path, (root / "dev" / "video10").string());
  EXPECT_EQ(nodes[1].name, "Tamberlo");
}

TEST_F(KernelVideoDeviceIOTest, WithoutSysfsListsDeviceEntriesUnnamed) {
  std::ofstream(root / "dev" / "video3");
  std::ofstream(root / "dev" / "video1");
  // Has the prefix but no number, so it must not be listed.
  std::ofstream(root / "dev" / "videoX");
  KernelVideoDeviceIO io((root / "missing").string(), (root / "dev").string());
  const auto nodes = io.listNodes();
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].path, (root / "dev" / "video1").string());
  EXPECT_EQ(nodes[1].path, (root / "dev" / "video3").string());
  EXPECT_TRUE(nodes[0].name.empty());
}

// A path from a setting must name a device node: a file or a missing path is refused unchanged.
TEST_F(KernelVideoDeviceIOTest, OpensOnlyCharacterDevices) {
  const fs::path file = root / "dev" / "video0";
  std::ofstream(file) << "keep";
  KernelVideoDeviceIO io;
  const Result<int> regular = io.openDevice(file.string());
  ASSERT_FALSE(regular);
  EXPECT_EQ(regular.error().domain, ErrorDomain::posix);
  EXPECT_EQ(regular.error().code, ENOTTY);
  EXPECT_EQ(regular.error().message, std::strerror(ENOTTY)) << "the system's words, for the writer's sentence";
  // Still the four bytes of "keep": the refused open has not truncated the file.
  EXPECT_EQ(fs::file_size(file), 4u);
  const Result<int> missing = io.openDevice((root / "dev" / "video9").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().domain, ErrorDomain::posix);
  EXPECT_EQ(missing.error().domain, ErrorDomain::posix);
  EXPECT_EQ(missing.error().code, ENOENT);
  // A character device that is no video node opens all the same, and it takes writes, so the full
  // length can be checked without a camera.
  const Result<int> fd = io.openDevice("/dev/null");
  ASSERT_TRUE(fd) << fd.error().message;
  const Result<size_t> written = io.writeBytes(*fd, "abc", 3);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(*written, 3u);
  io.closeDevice(*fd);
}

// Without the driver's client-usage event, readers are the node's openers: counted once from
// /proc, then followed through inotify. /dev/full stands in for a node nobody else uses.
TEST_F(KernelVideoDeviceIOTest, CountsAndFollowsTheOpenersOfANode) {
  KernelVideoDeviceIO io;
  const char* node = "/dev/full";
  const Result<int> counted = io.countOpeners(node);
  ASSERT_TRUE(counted) << counted.error().message;
  // Other processes may have the device open already, so the later counts are compared with this
  // one and not with zero.
  const int before = *counted;
  ASSERT_GE(before, 0);
  const Result<int> watching = io.watchOpenings(node);
  ASSERT_TRUE(watching) << watching.error().message;
  const int watch = *watching;
  const int first = ::open(node, O_RDONLY | O_CLOEXEC);
  // One opener reads and the other writes; both must count, even though they belong to this same
  // process.
  const int second = ::open(node, O_WRONLY | O_CLOEXEC);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  EXPECT_EQ(io.countOpeners(node).value(), before + 2);
  // Two opens have happened by now, yet one call reports them together and leaves nothing for the
  // next.
  EXPECT_TRUE(io.readOpenings(watch));
  EXPECT_FALSE(io.readOpenings(watch)) << "each change is told once";
  ::close(first);
  EXPECT_TRUE(io.readOpenings(watch)) << "a close is a change too";
  ::close(second);
  EXPECT_EQ(io.countOpeners(node).value(), before);
  io.closeWatch(watch);
  const Result<int> missing = io.countOpeners((root / "dev" / "missing").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
}

TEST_F(KernelVideoDeviceIOTest, WaitingEndsWithTheWakeDescriptorOrTheTimeOut) {
  KernelVideoDeviceIO io;
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ASSERT_GE(wake, 0);
  const Result<int> device = io.openDevice("/dev/null");
  ASSERT_TRUE(device) << device.error().message;
  // The wake descriptor has not been written yet, so the wait runs its 10 ms and returns no bits.
  EXPECT_EQ(io.waitForEvent(*device, wake, 10).value(), 0) << "nothing happened";
  const uint64_t one = 1;
  ASSERT_EQ(::write(wake, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  // No time limit from here on: the wait returns because the eventfd is readable.
  EXPECT_EQ(io.waitForEvent(*device, wake, -1).value(), VideoDeviceIO::kWoken);
  // Returns at once without another write to the eventfd, so the wait before must not have drained
  // it. The -1 stands for no device, leaving the wake descriptor alone to end the wait.
  EXPECT_EQ(io.waitForEvent(-1, wake, -1).value(), VideoDeviceIO::kWoken);
  io.closeDevice(*device);
  ::close(wake);
}

}  // namespace
}  // namespace tamberlo::v4l2out
