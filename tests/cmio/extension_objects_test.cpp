// What the provider and device refuse: the refusals behind the extension's fatal errors.
#include <gtest/gtest.h>

#include <functional>

#include "platform/cmio/extension_provider.h"

using namespace tamberlo::cmio;

namespace {

constexpr const char* kUUID = "6E1C3B52-7C0E-4F8A-9B56-2D0C5A7E41A1";
constexpr const char* kOtherUUID = "6E1C3B52-7C0E-4F8A-9B56-2D0C5A7E41A2";

std::shared_ptr<ExtensionStream> stream(const char* uuid) {
  return ExtensionStream::make("S", uuid, StreamDirection::Source, StreamClockType::HostTime, {});
}

TEST(ExtensionObjects, IdentifiersMustBeUUIDs) {
  EXPECT_FALSE(ExtensionDevice::make("D", "not-a-uuid", std::nullopt, {}));
  EXPECT_FALSE(ExtensionDevice::make("D", "6E1C3B52-7C0E-4F8A-9B56-2D0C5A7E41A", std::nullopt, {}));
  EXPECT_FALSE(stream("6E1C3B52x7C0E-4F8A-9B56-2D0C5A7E41A2"));
  EXPECT_TRUE(ExtensionDevice::make("D", "6e1c3b52-7c0e-4f8a-9b56-2d0c5a7e41a1", std::nullopt, {}));
}

TEST(ExtensionObjects, DevicesAndStreamsAreAddedOnceWithDistinctIdentifiers) {
  auto provider = ExtensionProvider::make({}, nullptr);
  auto device = ExtensionDevice::make("D", kUUID, std::nullopt, {});
  auto first = stream(kOtherUUID);
  Error error;
  ASSERT_TRUE(device->addStream(first, &error));
  struct Case {
    const char* what;
    std::function<bool(Error*)> add;
    const char* reason;
  } cases[] = {
      {"no stream", [&](Error* e) { return device->addStream(nullptr, e); }, "no stream"},
      {"the same stream again", [&](Error* e) { return device->addStream(first, e); }, "already added"},
      {"another stream with the same identifier in other case",
       [&](Error* e) { return device->addStream(stream("6e1c3b52-7c0e-4f8a-9b56-2d0c5a7e41a2"), e); }, "already has"},
      {"no device", [&](Error* e) { return provider->addDevice(nullptr, e); }, "no device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Error refusal;
    EXPECT_FALSE(c.add(&refusal));
    EXPECT_NE(refusal.localizedDescription.find(c.reason), std::string::npos) << refusal.localizedDescription;
  }
  ASSERT_TRUE(provider->addDevice(device, &error)) << error.localizedDescription;
  EXPECT_NE(device->objectID(), kObjectUnknown);
  EXPECT_NE(first->objectID(), kObjectUnknown);
  EXPECT_FALSE(provider->addDevice(device, &error));
  EXPECT_NE(error.localizedDescription.find("already added"), std::string::npos);
  EXPECT_FALSE(provider->addDevice(ExtensionDevice::make("E", kUUID, std::nullopt, {}), &error));
  EXPECT_NE(error.localizedDescription.find("already has"), std::string::npos);
  // A stream added after its device was published gets an identifier at once.
  auto late = stream("6E1C3B52-7C0E-4F8A-9B56-2D0C5A7E41A3");
  ASSERT_TRUE(device->addStream(late, &error));
  EXPECT_NE(late->objectID(), kObjectUnknown);
  EXPECT_EQ(device->streams().size(), 2u);
}

}  // namespace
