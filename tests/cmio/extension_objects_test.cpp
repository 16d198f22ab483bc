// What the provider and device refuse: the refusals behind the extension's fatal errors.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "platform/cmio/server/extension_provider.h"
#include "tests/cmio/status_printing.h"
#include "tests/support/error_printing.h"

using namespace tamberlo;
using namespace tamberlo::cmio;

namespace {

constexpr const char* kUUID = "6E1C3B52-7C0E-4F8A-9B56-2D0C5A7E41A1";
// Differs from `kUUID` in the last digit only, so identifiers have to be compared to their end.
constexpr const char* kOtherUUID = "6E1C3B52-7C0E-4F8A-9B56-2D0C5A7E41A2";

// Returns the `Result` itself so that a test can look at the refusal; `stream` below is for
// identifiers known to be good.
Result<std::shared_ptr<ExtensionStream>> makeStream(const char* uuid) {
  return ExtensionStream::make("S", uuid, StreamDirection::Source, StreamClockType::HostTime, {});
}

// Takes the value without checking it, so it must only be given a well-formed UUID.
std::shared_ptr<ExtensionStream> stream(const char* uuid) { return *makeStream(uuid); }

TEST(ExtensionObjects, IdentifiersMustBeUUIDs) {
  EXPECT_FALSE(ExtensionDevice::make("D", "not-a-uuid", std::nullopt, {}));
  EXPECT_FALSE(ExtensionDevice::make("D", "6E1C3B52-7C0E-4F8A-9B56-2D0C5A7E41A", std::nullopt, {}));
  const auto refused = makeStream("6E1C3B52x7C0E-4F8A-9B56-2D0C5A7E41A2");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().domain, ErrorDomain::cameraStatus);
  EXPECT_EQ(statusOf(refused.error()), ServiceStatus::NoSuchStream);
  EXPECT_NE(refused.error().message.find("not a UUID"), std::string::npos) << refused.error().message;
  EXPECT_TRUE(ExtensionDevice::make("D", "6e1c3b52-7c0e-4f8a-9b56-2d0c5a7e41a1", std::nullopt, {}));
}

TEST(ExtensionObjects, DevicesAndStreamsAreAddedOnceWithDistinctIdentifiers) {
  auto provider = ExtensionProvider::make({}, nullptr);
  auto device = *ExtensionDevice::make("D", kUUID, std::nullopt, {});
  auto first = stream(kOtherUUID);
  // Added while the device is still unpublished; its object identifier is checked only after
  // `addDevice` below.
  ASSERT_TRUE(device->addStream(first));
  struct Case {
    const char* what;
    // Kept as a function so that each attempt runs inside the loop, under its own trace, after
    // `first` is in place.
    std::function<Result<void>()> add;
    const char* reason;
  } cases[] = {
      {"no stream", [&] { return device->addStream(nullptr); }, "no stream"},
      {"the same stream again", [&] { return device->addStream(first); }, "already added"},
      {"another stream with the same identifier in other case",
       [&] { return device->addStream(stream("6e1c3b52-7c0e-4f8a-9b56-2d0c5a7e41a2")); }, "already has"},
      {"no device", [&] { return provider->addDevice(nullptr); }, "no device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto refusal = c.add();
    ASSERT_FALSE(refusal);
    EXPECT_NE(refusal.error().message.find(c.reason), std::string::npos) << refusal.error().message;
  }
  // Publishing the device gives object identifiers to it and to the stream it already holds.
  const auto added = provider->addDevice(device);
  ASSERT_TRUE(added) << added.error().message;
  EXPECT_NE(device->objectID(), kObjectUnknown);
  EXPECT_NE(first->objectID(), kObjectUnknown);
  const auto again = provider->addDevice(device);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message.find("already added"), std::string::npos);
  // A different object with a different name but the same UUID. It is refused for the identifier,
  // with another message than the same object added twice.
  const auto sameIdentifier = provider->addDevice(*ExtensionDevice::make("E", kUUID, std::nullopt, {}));
  ASSERT_FALSE(sameIdentifier);
  EXPECT_NE(sameIdentifier.error().message.find("already has"), std::string::npos);
  // A stream added after its device was published gets an identifier at once.
  auto late = stream("6E1C3B52-7C0E-4F8A-9B56-2D0C5A7E41A3");
  ASSERT_TRUE(device->addStream(late));
  EXPECT_NE(late->objectID(), kObjectUnknown);
  // `first` and `late` make two: the refused additions left nothing in the list.
  EXPECT_EQ(device->streams().size(), 2u);
}

// Before a provider serves it, a stream has nobody to consume from: each consume fails, off the
// caller's stack, and the thread that completes it ends with the stream, even when the last
// reference to the stream is dropped by the completion itself.
TEST(ExtensionObjects, ConsumeBeforeTheStreamIsServedFailsOffTheCallersThread) {
  auto unserved = stream(kOtherUUID);
  std::promise<std::pair<std::thread::id, Result<ConsumedSample>>> completed;
  unserved->consumeSampleBuffer(nullptr, [&](Result<ConsumedSample> consumed) {
    completed.set_value({std::this_thread::get_id(), std::move(consumed)});
  });
  auto future = completed.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto [thread, consumed] = future.get();
  EXPECT_NE(thread, std::this_thread::get_id());
  ASSERT_FALSE(consumed);
  EXPECT_EQ(consumed.error().domain, ErrorDomain::cameraStatus);
  EXPECT_EQ(statusOf(consumed.error()), ServiceStatus::NotRunning);
  EXPECT_EQ(consumed.error().message, "the stream is not served");

  std::promise<void> released;
  ExtensionStream* raw = unserved.get();
  raw->consumeSampleBuffer(nullptr, [last = std::move(unserved), &released](Result<ConsumedSample>) mutable {
    last.reset();
    released.set_value();
  });
  EXPECT_EQ(released.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
