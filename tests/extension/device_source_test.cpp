// The extension's objects driven in-process, where the pump's state can be read directly.
#include <gtest/gtest.h>

#include <barrier>
#include <cstring>
#include <thread>
#include <vector>

#include "extension/device_source.h"
#include "extension/placeholder.h"
#include "extension/provider_source.h"
#include "extension/sink_stream_source.h"
#include "extension/source_stream_source.h"
#include "shared/camera_identity.h"

using namespace tamberlo;
using namespace tamberlo::extension;

namespace {

TEST(Placeholder, EveryWordIncludingRowPaddingIsDarkGrey) {
  const media::Frame frame = makePlaceholder();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width(), 1280);
  EXPECT_EQ(frame->height(), 720);
  EXPECT_EQ(frame->pixelFormat(), camera::kPixelFormatBGRA);
  media::PixelBufferLock lock(frame, media::kLockReadOnly);
  const uint8_t* bytes = lock.data();
  ASSERT_NE(bytes, nullptr);
  // A row of 1280 pixels is 5120 bytes. Any larger bytesPerRow means padding, and the scan covers
  // that too.
  const size_t size = frame->bytesPerRow() * frame->height();
  // Counted, so that a wrong fill gives one failure and not one for each of at least 921600 words.
  size_t wrong = 0;
  for (size_t i = 0; i < size; i += 4)
    wrong += !(bytes[i] == 0x28 && bytes[i + 1] == 0x24 && bytes[i + 2] == 0x20 && bytes[i + 3] == 0xFF);
  EXPECT_EQ(wrong, 0u);
}

// gtest builds a new fixture for each test, so client counts, timers and stored clients do not
// carry over from one test to the next.
class DeviceSourceTest : public ::testing::Test {
 protected:
  std::shared_ptr<DeviceSource> device = DeviceSource::make(camera::kDeviceName);
};

TEST_F(DeviceSourceTest, BuildsTheDeviceAndBothStreamsInOrder) {
  ASSERT_TRUE(device->device);
  EXPECT_EQ(device->device->localizedName(), "Tamberlo");
  EXPECT_EQ(device->device->deviceID(), camera::kDeviceID);
  EXPECT_FALSE(device->device->legacyDeviceID());
  // The streams reach the pump by way of this link, as the last test shows with a device that
  // lacks it.
  EXPECT_EQ(device->device->source(), device);
  const auto streams = device->device->streams();
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0], device->sourceStream->stream);
  EXPECT_EQ(streams[0]->localizedName(), "Tamberlo Video");
  EXPECT_EQ(streams[0]->direction(), cmio::StreamDirection::Source);
  EXPECT_EQ(streams[1]->localizedName(), "Tamberlo Input");
  EXPECT_EQ(streams[1]->streamID(), camera::kInputStreamID);
  EXPECT_EQ(streams[1]->direction(), cmio::StreamDirection::Sink);
  EXPECT_EQ(streams[1]->clockType(), cmio::StreamClockType::HostTime);
  // One format object, shared, offered alone.
  const auto outputFormats = device->sourceStream->formats();
  const auto inputFormats = device->sinkStream->formats();
  ASSERT_EQ(outputFormats.size(), 1u);
  ASSERT_EQ(inputFormats.size(), 1u);
  EXPECT_EQ(outputFormats[0], inputFormats[0]);
  EXPECT_EQ(outputFormats[0]->formatDescription(), (media::VideoFormatDescription{camera::kPixelFormatBGRA, 1280, 720}));
  // Equal shortest and longest durations of 1/30 second fix the rate at 30 frames a second.
  EXPECT_EQ(outputFormats[0]->minFrameDuration(), media::MediaTime::make(1, 30));
  EXPECT_EQ(outputFormats[0]->maxFrameDuration(), media::MediaTime::make(1, 30));
  EXPECT_FALSE(outputFormats[0]->validFrameDurations());
}

// A value that was not asked for stays absent, so a caller can tell it from one that is empty or
// zero. Device, streams and provider keep the same rule.
TEST_F(DeviceSourceTest, PropertiesAreFilledOnlyWhenAsked) {
  auto none = device->devicePropertiesForProperties({});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->model);
  EXPECT_FALSE(none->transportType);
  auto model = device->devicePropertiesForProperties({cmio::Property::DeviceModel});
  EXPECT_EQ(model->model, "Tamberlo Virtual Camera");
  EXPECT_FALSE(model->transportType);
  auto transport = device->devicePropertiesForProperties({cmio::Property::DeviceTransportType});
  EXPECT_EQ(transport->transportType, 0x76697274u);

  // Asks for all six keys at once; the underrun count and the end of data stay absent even so.
  auto sink = device->sinkStream->streamPropertiesForProperties(device->sinkStream->availableProperties());
  EXPECT_EQ(sink->activeFormatIndex, 0u);
  EXPECT_EQ(sink->frameDuration, media::MediaTime::make(1, 30));
  EXPECT_EQ(sink->sinkBufferQueueSize, 1u);
  EXPECT_EQ(sink->sinkBuffersRequiredForStartup, 1u);
  EXPECT_FALSE(sink->sinkBufferUnderrunCount);
  EXPECT_FALSE(sink->sinkEndOfData);
  EXPECT_EQ(device->sinkStream->availableProperties().size(), 6u);
  // A key that the stream does not offer is passed over and its value stays absent.
  auto output = device->sourceStream->streamPropertiesForProperties({cmio::Property::StreamSinkBufferQueueSize});
  EXPECT_FALSE(output->sinkBufferQueueSize) << "the output stream offers no sink keys";
  EXPECT_EQ(device->sourceStream->availableProperties().size(), 2u);

  auto provider = ProviderSource::make(nullptr);
  EXPECT_FALSE(provider->providerPropertiesForProperties({})->manufacturer);
  EXPECT_EQ(provider->providerPropertiesForProperties({cmio::Property::ProviderManufacturer})->manufacturer,
            "Tamberlo");
  EXPECT_TRUE(provider->setProviderProperties({}));
  ASSERT_EQ(provider->provider->devices().size(), 1u);
}

TEST_F(DeviceSourceTest, TwoClientsStartAndTheTimerStopsWithTheLast) {
  EXPECT_TRUE(device->sourceStream->startStream());
  // The second start only raises the count, and the first stop only lowers it. The timer goes when
  // the count drops from 1 to 0.
  EXPECT_TRUE(device->sourceStream->startStream());
  EXPECT_EQ(device->sourceClientCount(), 2);
  EXPECT_TRUE(device->hasTimer());
  EXPECT_TRUE(device->sourceStream->stopStream());
  EXPECT_EQ(device->sourceClientCount(), 1);
  EXPECT_TRUE(device->hasTimer());
  EXPECT_TRUE(device->sourceStream->stopStream());
  EXPECT_EQ(device->sourceClientCount(), 0);
  EXPECT_FALSE(device->hasTimer());
}

// Starts and stops arrive on several threads at once (the service's queue, the loopback writer,
// the PipeWire loop). Each round begins with no client; half the threads start and half stop at
// the same instant, so that stops land while a start is making its timer. After every round, a
// timer runs exactly when the count is above zero.
TEST_F(DeviceSourceTest, StartsAndStopsFromManyThreadsKeepTimerAndCountTogether) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 10000;
  // The extra place is for the main thread, which opens each round and waits for its end.
  std::barrier roundStart(kThreads + 1), roundEnd(kThreads + 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        roundStart.arrive_and_wait();
        // Threads 0 and 2 start, 1 and 3 stop. A stop at zero changes nothing, so a round can end
        // at 0 (both starts first), at 1, or at 2 (both stops first).
        if (t % 2 == 0) device->startSourceClient();
        else device->stopSourceClient();
        roundEnd.arrive_and_wait();
      }
    });
  }
  int wrong = 0;
  for (int round = 0; round < kRounds; ++round) {
    while (device->sourceClientCount() > 0) device->stopSourceClient();
    roundStart.arrive_and_wait();
    roundEnd.arrive_and_wait();
    // From roundEnd to the next roundStart the workers are blocked. Only the main thread touches
    // the device then, so count and timer can be read one after the other without a change in
    // between.
    const int64_t count = device->sourceClientCount();
    const bool timer = device->hasTimer();
    // wrong goes up for each mismatch, but only the first five are reported one by one.
    if (timer != (count > 0) && ++wrong <= 5)
      ADD_FAILURE() << "round " << round << ": count " << count << (timer ? " with" : " without") << " a timer";
  }
  // Both sides run the same number of rounds, so the workers end by themselves. Returning early
  // from the loop above would leave them blocked and destroy threads that are not joined, so it
  // must not use ASSERT.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

TEST_F(DeviceSourceTest, StopWithNoClientKeepsTheCountAtZero) {
  EXPECT_TRUE(device->sourceStream->stopStream());
  EXPECT_TRUE(device->sourceStream->stopStream());
  EXPECT_EQ(device->sourceClientCount(), 0);
  EXPECT_FALSE(device->hasTimer());
  // Had the stray stops taken the count to -2, this start would reach -1 and not 1.
  device->startSourceClient();
  EXPECT_EQ(device->sourceClientCount(), 1);
  EXPECT_TRUE(device->hasTimer());
  device->stopSourceClient();
}

// Authorization stores the client, and a later start needs it to run the input. A start without
// one still reports success, so only isSinkRunning tells the difference.
TEST_F(DeviceSourceTest, InputStartWithoutAuthorizedClientConsumesNothing) {
  EXPECT_TRUE(device->sinkStream->startStream());
  EXPECT_FALSE(device->isSinkRunning());
  EXPECT_FALSE(device->sinkStream->storedClient());

  auto client = std::make_shared<cmio::ExtensionClient>(7, 1, 0);
  EXPECT_TRUE(device->sinkStream->authorizedToStartStreamForClient(client));
  EXPECT_EQ(device->sinkStream->storedClient(), client);
  EXPECT_TRUE(device->sinkStream->startStream());
  EXPECT_TRUE(device->isSinkRunning());
  EXPECT_TRUE(device->sinkStream->stopStream());
  EXPECT_FALSE(device->isSinkRunning());
  EXPECT_FALSE(device->heldFrame());
}

// A stream source whose device's source is not a DeviceSource does nothing and still succeeds:
// the Tamberlo device beside it is not started, and the input still remembers its client.
TEST_F(DeviceSourceTest, StreamsOfAnotherDeviceReportSuccessAndDriveNoPump) {
  // This device has no DeviceSource behind it. It carries the same device ID as the Tamberlo
  // device, so a stream that went by the ID would drive the wrong pump.
  auto other = *cmio::ExtensionDevice::make("Other", camera::kDeviceID, std::nullopt, {});
  auto format = std::make_shared<cmio::ExtensionStreamFormat>(media::VideoFormatDescription{camera::kPixelFormatBGRA, 1280, 720},
                                                              media::MediaTime::make(1, 30), media::MediaTime::make(1, 30),
                                                              std::nullopt);
  SourceStreamSource output(other, format);
  SinkStreamSource input(other, format);
  const auto client = std::make_shared<cmio::ExtensionClient>(1, 1, 0);
  EXPECT_TRUE(output.startStream());
  EXPECT_TRUE(input.authorizedToStartStreamForClient(client));
  EXPECT_EQ(input.storedClient(), client);
  EXPECT_TRUE(input.startStream());
  // Checked before the stops below, which could hide a pump that was started by mistake.
  EXPECT_EQ(device->sourceClientCount(), 0);
  EXPECT_FALSE(device->hasTimer());
  EXPECT_FALSE(device->isSinkRunning());
  EXPECT_TRUE(output.stopStream());
  EXPECT_TRUE(input.stopStream());
  EXPECT_EQ(device->sourceClientCount(), 0);
}

}  // namespace
