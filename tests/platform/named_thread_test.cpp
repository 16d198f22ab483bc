/*
 * Checks that a thread started with a name runs its body under that name, and that the body may
 * own things that cannot be copied.
 */
#include "platform/base/named_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <memory>
#include <string>

namespace tamberlo {
namespace {

std::string nameSeenInside(const std::string& given) {
  std::string seen;
  std::thread thread = startNamedThread(given, [&seen] {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen = name;
  });
  // The body writes to a local by reference, so the join must come before the return.
  thread.join();
  return seen;
}

TEST(NamedThread, TheBodyRunsUnderItsNameCutToWhatTheKernelKeeps) {
  EXPECT_EQ(nameSeenInside("tamberlo.v4l2"), "tamberlo.v4l2");
  // Linux keeps 15 characters and a terminating null; this name has 16 and loses its last.
  EXPECT_EQ(nameSeenInside("tamberlo.fifteen"), "tamberlo.fiftee");
  EXPECT_EQ(nameSeenInside("tamberlo.a.name.far.too.long"), "tamberlo.a.name");
}

TEST(NamedThread, TakesAMoveOnlyBody) {
  auto owned = std::make_unique<int>(7);
  int seen = 0;
  // The captured unique_ptr makes the lambda move-only, so a std::function parameter would not
  // compile.
  startNamedThread("tamberlo.test", [owned = std::move(owned), &seen] { seen = *owned; }).join();
  EXPECT_EQ(seen, 7);
}

}  // namespace
}  // namespace tamberlo
