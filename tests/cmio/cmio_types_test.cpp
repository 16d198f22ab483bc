#include "platform/cmio/wire/cmio_types.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

#include "platform/cmio/wire/wire_protocol.h"
#include "tests/cmio/status_printing.h"
#include "tests/support/error_printing.h"

namespace tamberlo::cmio {
namespace {

TEST(CameraStatus, StatusErrorsAreCameraStatusesAndNothingElseIs) {
  struct Case {
    const char* made;
    Error error;
    bool takenOver;           // isStatus(TakenOver)
    ServiceStatus standsFor;  // statusOf a result holding it
  };
  const Case cases[] = {
      {"status alone", statusError(ServiceStatus::TakenOver), true, ServiceStatus::TakenOver},
      {"status with words", statusError(ServiceStatus::TakenOver, "another program took the input stream over"), true,
       ServiceStatus::TakenOver},
      {"another status", statusError(ServiceStatus::QueueFull), false, ServiceStatus::QueueFull},
      // A status's code is an errno value, but an errno from a socket is no status of the service's.
      {"errno of the same number", posixError(EBUSY, "busy"), false, ServiceStatus::Failed},
      {"protocol breach", wire::protocolError("garbage"), false, ServiceStatus::Failed},
      {"words only", plainError("cannot make a frame"), false, ServiceStatus::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.made);
    EXPECT_EQ(isStatus(c.error, ServiceStatus::TakenOver), c.takenOver);
    EXPECT_EQ(statusOf(c.error), c.standsFor);
    EXPECT_EQ(statusOf(Result<void>(c.error)), c.standsFor);
  }
  EXPECT_EQ(statusOf(Result<int>(7)), ServiceStatus::Ok);
}

TEST(CameraStatus, AStatusSaysItselfInWordsUnlessGivenOthers) {
  const Error plain = statusError(ServiceStatus::NotRunning);
  EXPECT_EQ(plain.domain, ErrorDomain::cameraStatus);
  EXPECT_EQ(plain.code, ENOTCONN);
  EXPECT_EQ(plain.message, statusText(ServiceStatus::NotRunning));
  const Error worded = statusError(ServiceStatus::NotRunning, "the stream is not served");
  EXPECT_TRUE(isStatus(worded, ServiceStatus::NotRunning));
  EXPECT_EQ(worded.message, "the stream is not served");
}

// The numbers replies have always carried, written out rather than made by fourCC, so that a
// change to the table or to the packing of letters shows here. Peers of other versions rely on
// exactly these.
struct WireCase {
  ServiceStatus status;
  int32_t number;
  int errnoValue;
  const char* words;
};
constexpr WireCase kWireCases[] = {
    {ServiceStatus::Ok, 0, 0, "no error"},
    {ServiceStatus::NotRunning, 0x73746F70, ENOTCONN, "the camera service is not running"},        // 'stop'
    {ServiceStatus::Failed, 0x77686174, EIO, "the camera service failed"},                          // 'what'
    {ServiceStatus::UnknownProperty, 0x77686F3F, ENODATA, "no such property"},                      // 'who?'
    {ServiceStatus::BadSize, 0x2173697A, ERANGE, "the property does not fit"},                      // '!siz'
    {ServiceStatus::NotAllowed, 0x6E6F7065, EPERM, "not allowed"},                                  // 'nope'
    {ServiceStatus::NoSuchObject, 0x216F626A, ENOENT, "no such object"},                            // '!obj'
    {ServiceStatus::NoSuchDevice, 0x21646576, ENODEV, "no such device"},                            // '!dev'
    {ServiceStatus::NoSuchStream, 0x21737472, ENXIO, "no such stream"},                             // '!str'
    {ServiceStatus::TakenOver, 0x686F6721, EBUSY, "another program is feeding the camera"},         // 'hog!'
    {ServiceStatus::NothingToSend, -12770, EINVAL, "no sample to send"},
    {ServiceStatus::QueueFull, -12772, EAGAIN, "the queue is full"},
};

TEST(CameraStatus, OldWireNumbersMapToTheStatusesAndBack) {
  std::set<int> codes;
  std::set<std::string> words;
  for (const WireCase& c : kWireCases) {
    SCOPED_TRACE(c.words);
    EXPECT_EQ(wire::statusToWire(c.status), c.number);
    EXPECT_EQ(wire::statusFromWire(c.number), c.status);
    EXPECT_EQ(static_cast<int>(c.status), c.errnoValue);
    EXPECT_EQ(statusText(c.status), c.words);
    codes.insert(static_cast<int>(c.status));
    words.insert(statusText(c.status));
    // What a caller is handed for the reply.
    const Result<void> answered = wire::replyStatus(c.number);
    if (c.status == ServiceStatus::Ok) {
      EXPECT_TRUE(answered);
    } else {
      ASSERT_FALSE(answered);
      EXPECT_TRUE(isStatus(answered.error(), c.status));
      EXPECT_EQ(answered.error().message, c.words);
    }
  }
  // Callers tell the statuses apart by code, people by words.
  EXPECT_EQ(codes.size(), std::size(kWireCases));
  EXPECT_EQ(words.size(), std::size(kWireCases));
}

TEST(CameraStatus, ANumberNoStatusHasIsAFailureThatNamesTheNumber) {
  // Two that were never statuses, and the errno value of one that is (the wire never carries those).
  for (const int32_t number : {0x21212121, -1, static_cast<int32_t>(ENOTCONN)}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(wire::statusFromWire(number), std::nullopt);
    const Result<void> answered = wire::replyStatus(number);
    ASSERT_FALSE(answered);
    EXPECT_TRUE(isStatus(answered.error(), ServiceStatus::Failed));
    EXPECT_NE(answered.error().message.find(std::to_string(number)), std::string::npos) << answered.error().message;
  }
}

}  // namespace
}  // namespace tamberlo::cmio
