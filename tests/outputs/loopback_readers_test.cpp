// The loopback device as a client of the real frame pump: the extension ticks only while an
// application reads the device, whether the driver says so with its client-usage event or only
// shows it as an opener of the node.
#include <gtest/gtest.h>

#include "extension/camera_outputs.h"
#include "extension/device_source.h"
#include "shared/camera_identity.h"
#include "tests/outputs/fake_loopback_device.h"
#include "tests/outputs/output_test_support.h"

namespace tamberlo::extension {
namespace {

using outputs::testing::waitUntil;
using v4l2out::testing::FakeLoopbackDevice;

constexpr const char* kNode = "/dev/video7";

TEST(LoopbackReaders, TheLoopbackIsAClientOnlyWhileAnApplicationReads) {
  for (const bool events : {true, false}) {
    SCOPED_TRACE(events ? "driver with client-usage events" : "driver without them");
    auto fake = std::make_shared<FakeLoopbackDevice>();
    FakeLoopbackDevice::Node node;
    node.name = node.card = camera::kLoopbackCardLabel;
    node.clientUsageEvents = events;
    node.readers = 0;
    fake->addNode(kNode, node);
    auto device = DeviceSource::make(camera::kDeviceName);
    CameraOutputs outputs(fake);
    const Result<void> configured = outputs.configure({"-pipewireOutput", "NO"});
    ASSERT_TRUE(configured) << configured.error().message;
    outputs.start(*device);

    // One frame goes out so that applications can find the camera; then, with nobody reading,
    // the pump stops ticking.
    // (A tick already on its way when the first write lands may add a second frame under load.)
    ASSERT_TRUE(waitUntil([&] { return fake->writeCount() >= 1; }));
    ASSERT_TRUE(waitUntil([&] { return !device->hasTimer(); }));
    EXPECT_LE(fake->writeCount(), 2u);
    EXPECT_EQ(device->sourceClientCount(), 0);
    EXPECT_EQ(fake->subscriptions().size(), events ? 1u : 0u);

    // An application starts reading: ticks start and frames flow.
    fake->setReaders(kNode, 1);
    ASSERT_TRUE(waitUntil([&] { return device->hasTimer(); }));
    EXPECT_EQ(device->sourceClientCount(), 1);
    ASSERT_TRUE(waitUntil([&] { return fake->writeCount() >= 4; }));

    // It stops: ticks stop, and so do the writes.
    fake->setReaders(kNode, 0);
    ASSERT_TRUE(waitUntil([&] { return !device->hasTimer(); }));
    EXPECT_EQ(device->sourceClientCount(), 0);
    outputs.stop();
  }
}

// What the extension does when it ends (SIGTERM, SIGINT, a restart): CameraOutputs::stop(). The
// device must take output again afterwards, and a reader that streams on across the restart gets
// frames from the next extension through the same node.
TEST(LoopbackReaders, TheNextExtensionTakesTheDeviceAfterAStop) {
  for (const int readers : {0, 1}) {
    SCOPED_TRACE(std::to_string(readers) + " reader(s) across the restart");
    auto fake = std::make_shared<FakeLoopbackDevice>();
    FakeLoopbackDevice::Node node;
    node.name = node.card = camera::kLoopbackCardLabel;
    node.clientUsageEvents = false;  // Debian 12's driver
    node.readers = readers;
    fake->addNode(kNode, node);
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE("extension " + std::to_string(run + 1));
      const size_t writesBefore = fake->writeCount();
      auto device = DeviceSource::make(camera::kDeviceName);
      CameraOutputs outputs(fake);
      ASSERT_TRUE(outputs.configure({"-pipewireOutput", "NO"}));
      outputs.start(*device);
      // With a reader the pump ticks and frames flow; without, the one frame goes out.
      ASSERT_TRUE(waitUntil([&] { return fake->writeCount() >= writesBefore + (readers ? 4 : 1); }));
      outputs.stop();
      EXPECT_EQ(fake->openDescriptors(), 0);
      const auto events = fake->events();
      ASSERT_GE(events.size(), 2u);
      EXPECT_EQ(events[events.size() - 2], std::string("STREAMOFF ") + kNode);
      EXPECT_EQ(events.back(), std::string("close ") + kNode);
      EXPECT_TRUE(fake->capsOf(kNode) & V4L2_CAP_VIDEO_OUTPUT) << "the device was left taking no output";
    }
  }
}

}  // namespace
}  // namespace tamberlo::extension
