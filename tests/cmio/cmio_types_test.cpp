#include "platform/cmio/wire/cmio_types.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/cmio/wire/wire_protocol.h"
#include "tests/support/error_printing.h"

namespace tamberlo::cmio {
namespace {

TEST(CameraStatus, StatusErrorsAreCameraStatusesAndNothingElseIs) {
  struct Case {
    const char* made;
    Error error;
    bool hogged;        // isStatus(kDevicePermissionsError)
    OSStatus standsFor;  // statusOf a result holding it
  };
  const Case cases[] = {
      {"status alone", statusError(kDevicePermissionsError), true, kDevicePermissionsError},
      {"status with words", statusError(kDevicePermissionsError, "another program took the input stream over"), true,
       kDevicePermissionsError},
      {"another status", statusError(kSimpleQueueQueueIsFull), false, kSimpleQueueQueueIsFull},
      // The same number as a status, but an errno: no status of the service's.
      {"errno of the same number", posixError(kDevicePermissionsError, "hog"), false, kHardwareUnspecifiedError},
      {"protocol breach", wire::protocolError("garbage"), false, kHardwareUnspecifiedError},
      {"words only", plainError("cannot make a frame"), false, kHardwareUnspecifiedError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.made);
    EXPECT_EQ(isStatus(c.error, kDevicePermissionsError), c.hogged);
    EXPECT_EQ(statusOf(Result<void>(c.error)), c.standsFor);
  }
  EXPECT_EQ(statusOf(Result<int>(7)), kNoError);
}

TEST(CameraStatus, AStatusSaysItselfInWordsUnlessGivenOthers) {
  const Error plain = statusError(kHardwareNotRunningError);
  EXPECT_EQ(plain.domain, ErrorDomain::cameraStatus);
  EXPECT_EQ(plain.message, statusText(kHardwareNotRunningError));
  const Error worded = statusError(kHardwareNotRunningError, "the stream is not served");
  EXPECT_TRUE(isStatus(worded, kHardwareNotRunningError));
  EXPECT_EQ(worded.message, "the stream is not served");
}

}  // namespace
}  // namespace tamberlo::cmio
