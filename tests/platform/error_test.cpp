/*
 * Checks that an error's code counts only together with its domain, and that both survive
 * rewording, copying and moving. Errors come from the helpers or are built by hand, are compared
 * through is(), == and isErrno(), and are then carried by a Result. One list of domains drives
 * both the pairwise comparison and the check of names.
 */
#include "platform/base/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "tests/support/error_printing.h"

namespace tamberlo {
namespace {

// Nothing here ties this list to the enum, so a new domain is covered by the loops below only once
// it is added here too.
constexpr ErrorDomain kEveryDomain[] = {ErrorDomain::none, ErrorDomain::posix, ErrorDomain::cameraStatus,
                                        ErrorDomain::ffmpeg, ErrorDomain::unitManager,
                                        ErrorDomain::movie};

// Called without a number, errnoError takes the current errno, so errno is set right before the
// call.
Error madeWithErrno(int errnum) {
  errno = errnum;
  return errnoError("cannot write /tmp/x");
}

TEST(Error, EachHelperSaysWhichKindOfNumberItHolds) {
  struct Case {
    const char* made;
    Error error;
    ErrorDomain domain;
    int code;
    std::string message;
  };
  // In the reworded rows only the words change: -22 from ffmpeg stays -22 in the ffmpeg domain.
  const Case cases[] = {
      {"errnoError", errnoError("open /nowhere", ENOENT), ErrorDomain::posix, ENOENT,
       std::string("open /nowhere: ") + std::strerror(ENOENT)},
      {"errnoError from errno", madeWithErrno(EACCES), ErrorDomain::posix, EACCES,
       std::string("cannot write /tmp/x: ") + std::strerror(EACCES)},
      {"posixError", posixError(EBUSY, "the camera is in use"), ErrorDomain::posix, EBUSY, "the camera is in use"},
      {"plainError", plainError("the movie has no frames"), ErrorDomain::none, 0, "the movie has no frames"},
      {"empty", Error{}, ErrorDomain::none, 0, ""},
      {"reworded posix", posixError(EAGAIN, "busy").reworded("/dev/video7 is busy"), ErrorDomain::posix, EAGAIN,
       "/dev/video7 is busy"},
      {"reworded ffmpeg", Error{ErrorDomain::ffmpeg, -22, "Invalid argument"}.reworded("damaged picture"),
       ErrorDomain::ffmpeg, -22, "damaged picture"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.made);
    EXPECT_EQ(c.error.domain, c.domain);
    EXPECT_EQ(c.error.code, c.code);
    EXPECT_EQ(c.error.message, c.message);
    EXPECT_TRUE(c.error.is(c.domain, c.code));
  }
}

// 71 is EPROTO to a socket; the same number from another layer is another failure altogether.
TEST(Error, ANumberMeansAFailureOnlyInItsOwnDomain) {
  constexpr int kNumber = EPROTO;
  for (ErrorDomain made : kEveryDomain) {
    const Error error{made, kNumber, "words"};
    SCOPED_TRACE(errorDomainName(made));
    for (ErrorDomain asked : kEveryDomain) {
      SCOPED_TRACE(std::string("asked ") + errorDomainName(asked));
      // Six domains make 36 pairs, of which only the 6 with equal domains may match. Number and
      // words are the same in each pair, so the domain alone decides.
      EXPECT_EQ(error.is(asked, kNumber), asked == made);
      EXPECT_EQ(error == (Error{asked, kNumber, "words"}), asked == made);
    }
    EXPECT_EQ(isErrno(error, EPROTO), made == ErrorDomain::posix);
    EXPECT_FALSE(error.is(made, kNumber + 1));
  }
}

TEST(Error, AResultHandsItsErrorOnWhole) {
  Result<int> failed = posixError(ENOSPC, "the disk is full");
  ASSERT_FALSE(failed);
  const Result<int> copied = failed;
  EXPECT_TRUE(isErrno(copied.error(), ENOSPC));
  // Moving may empty the message held in failed, so the copy is made first and failed is not read
  // again.
  const Error moved = std::move(failed).error();
  EXPECT_TRUE(isErrno(moved, ENOSPC));
  EXPECT_EQ(moved.message, "the disk is full");

  const Result<void> none = plainError("no frames");
  // A plain error has code 0, yet the Result still counts as failed.
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().domain, ErrorDomain::none);
}

// Log lines name the domain beside the code, so every domain needs a name of its own.
TEST(Error, EveryDomainHasItsOwnName) {
  std::set<std::string> names;
  for (ErrorDomain domain : kEveryDomain) {
    const std::string name = errorDomainName(domain);
    EXPECT_FALSE(name.empty());
    EXPECT_TRUE(names.insert(name).second) << name << " is taken twice";
  }
}

}  // namespace
}  // namespace tamberlo
