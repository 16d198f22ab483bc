#include "platform/cmio/wire_protocol.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace tamberlo::cmio;

namespace {

TEST(WireProtocol, HeaderIsCheckedBeforeAnythingIsTrusted) {
  const auto good = wire::encode(wire::Type::Release, 0, wire::BufferNote{5});
  struct Case {
    const char* what;
    std::function<void(wire::Message&)> edit;
    const char* reason;  // nullptr: accepted
  } cases[] = {
      {"well formed", [](wire::Message&) {}, nullptr},
      {"bad magic", [](wire::Message& m) { m.bytes[0] ^= 0xFF; }, "bad magic"},
      {"other version", [](wire::Message& m) { m.bytes[4] = 9; }, "version"},
      {"size field larger than the datagram", [](wire::Message& m) { m.bytes[8] += 1; }, "size"},
      {"datagram shorter than a header", [](wire::Message& m) { m.size = 10; }, "shorter than a header"},
      {"unknown type", [](wire::Message& m) { m.bytes[6] = 99; }, "unknown message type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    wire::Message message = good;
    c.edit(message);
    std::string error;
    const auto header = wire::decodeHeader(message.bytes, message.size, &error);
    if (!c.reason) {
      ASSERT_TRUE(header) << error;
      EXPECT_EQ(header->type, static_cast<uint16_t>(wire::Type::Release));
      const auto body = wire::decodeBody<wire::BufferNote>(message.bytes, message.size, &error);
      ASSERT_TRUE(body);
      EXPECT_EQ(body->bufferID, 5u);
    } else {
      EXPECT_FALSE(header);
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
  }
}

TEST(WireProtocol, BodiesMustHaveExactlyTheirSize) {
  const auto message = wire::encode(wire::Type::Release, 0, wire::BufferNote{5});
  std::string error;
  EXPECT_FALSE(wire::decodeBody<wire::Frame>(message.bytes, message.size, &error));
  EXPECT_FALSE(wire::decodeBody<wire::BufferNote>(message.bytes, message.size - 1, &error));
}

TEST(WireProtocol, PropertyReplyValueLengthIsValidated) {
  const std::string value = "6E1C3B52";
  auto message = wire::encode(wire::Type::PropertyReply, 3,
                              wire::PropertyReply{0, static_cast<uint32_t>(wire::ValueType::String), 8, 0}, value.data(), 8);
  std::string decoded, error;
  ASSERT_TRUE(wire::decodePropertyReply(message.bytes, message.size, &decoded, &error)) << error;
  EXPECT_EQ(decoded, value);
  EXPECT_FALSE(wire::decodePropertyReply(message.bytes, message.size - 1, &decoded, &error));
  wire::PropertyReply lying{0, 1, 5000, 0};
  auto oversized = wire::encode(wire::Type::PropertyReply, 3, lying);
  EXPECT_FALSE(wire::decodePropertyReply(oversized.bytes, oversized.size, &decoded, &error));
}

}  // namespace
