#include "platform/v4l2out/kernel_video_device_io.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace tamberlo::v4l2out {
namespace {

namespace fs = std::filesystem;

class KernelVideoDeviceIOTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/tamberlo-v4l2-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    root = folder;
    fs::create_directories(root / "sys");
    fs::create_directories(root / "dev");
  }
  void TearDown() override { fs::remove_all(root); }

  void addSysfsNode(const std::string& entry, const std::string& name) {
    fs::create_directories(root / "sys" / entry);
    std::ofstream(root / "sys" / entry / "name") << name << "\n";
  }

  fs::path root;
};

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
  EXPECT_EQ(io.openDevice(file.string()), -ENOTTY);
  EXPECT_EQ(fs::file_size(file), 4u);
  EXPECT_EQ(io.openDevice((root / "dev" / "video9").string()), -ENOENT);
  const int fd = io.openDevice("/dev/null");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(io.writeBytes(fd, "abc", 3), 3);
  io.closeDevice(fd);
}

}  // namespace
}  // namespace tamberlo::v4l2out
