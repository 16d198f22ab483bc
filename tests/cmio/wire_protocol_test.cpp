#include "platform/cmio/wire/wire_protocol.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/error_printing.h"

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
    const auto header = wire::decodeHeader(message.bytes, message.size);
    if (!c.reason) {
      ASSERT_TRUE(header) << header.error().message;
      EXPECT_EQ(header->type, static_cast<uint16_t>(wire::Type::Release));
      const auto body = wire::decodeBody<wire::BufferNote>(message.bytes, message.size);
      ASSERT_TRUE(body);
      EXPECT_EQ(body->bufferID, 5u);
    } else {
      ASSERT_FALSE(header);
      EXPECT_EQ(header.error().domain, tamberlo::ErrorDomain::posix);
      EXPECT_EQ(header.error().code, EPROTO);
      EXPECT_NE(header.error().message.find(c.reason), std::string::npos) << header.error().message;
    }
  }
}

TEST(WireProtocol, BodiesMustHaveExactlyTheirSize) {
  const auto message = wire::encode(wire::Type::Release, 0, wire::BufferNote{5});
  EXPECT_FALSE(wire::decodeBody<wire::Frame>(message.bytes, message.size));
  EXPECT_FALSE(wire::decodeBody<wire::BufferNote>(message.bytes, message.size - 1));
}

TEST(WireProtocol, PropertyReplyValueLengthIsValidated) {
  const std::string value = "6E1C3B52";
  // The two eights, the length in the body and the number of bytes appended, must both match the
  // value's length.
  auto message = wire::encode(wire::Type::PropertyReply, 3,
                              wire::PropertyReply{0, static_cast<uint32_t>(wire::ValueType::String), 8, 0}, value.data(), 8);
  const auto decoded = wire::decodePropertyReply(message.bytes, message.size);
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded->value, value);
  EXPECT_FALSE(wire::decodePropertyReply(message.bytes, message.size - 1));
  // Claims a value of 5000 bytes but appends none, so the claim has to be checked against the
  // datagram before it is used.
  wire::PropertyReply lying{0, 1, 5000, 0};
  auto oversized = wire::encode(wire::Type::PropertyReply, 3, lying);
  EXPECT_FALSE(wire::decodePropertyReply(oversized.bytes, oversized.size));
}

}  // namespace
