#include "platform/base/latest_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using tamberlo::LatestSlot;

namespace {

// One step on a slot, and what the slot must say after it.
struct Step {
  enum Kind { Put, Take, Clear } kind;
  int value = 0;                  // Put: the value; Take: the value expected (0: none)
  bool putFoundEmpty = true;      // Put: what put() answers
  uint64_t droppedAfter = 0;
};

}  // namespace

TEST(LatestSlot, KeepsTheNewestAndCountsWhatWasReplacedUntaken) {
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"empty slot gives nothing", {{Step::Take, 0}}},
      {"one value, taken once", {{Step::Put, 1}, {Step::Take, 1}, {Step::Take, 0}}},
      {"a burst leaves the last", {{Step::Put, 1}, {Step::Put, 2, false, 1}, {Step::Put, 3, false, 2}, {Step::Take, 3, true, 2}}},
      {"taken values are not dropped", {{Step::Put, 1}, {Step::Take, 1}, {Step::Put, 2}, {Step::Take, 2}}},
      {"clear is not a drop", {{Step::Put, 1}, {Step::Clear}, {Step::Take, 0}, {Step::Put, 2}, {Step::Take, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LatestSlot<int> slot;
    for (const Step& step : c.steps) {
      switch (step.kind) {
        case Step::Put: EXPECT_EQ(slot.put(step.value), step.putFoundEmpty); break;
        case Step::Take: {
          const auto taken = slot.take();
          if (step.value == 0) {
            EXPECT_FALSE(taken.has_value());
          } else {
            ASSERT_TRUE(taken.has_value());
            EXPECT_EQ(*taken, step.value);
          }
          EXPECT_TRUE(slot.isEmpty());
          break;
        }
        case Step::Clear: slot.clear(); EXPECT_TRUE(slot.isEmpty()); break;
      }
      EXPECT_EQ(slot.dropped(), step.droppedAfter);
    }
  }
}

TEST(LatestSlot, ReleasesADroppedValueAtOnce) {
  LatestSlot<std::shared_ptr<int>> slot;
  auto first = std::make_shared<int>(1);
  std::weak_ptr<int> watch = first;
  slot.put(std::move(first));
  slot.put(std::make_shared<int>(2));
  EXPECT_TRUE(watch.expired());
}

// A producer and a consumer at full speed: the consumer sees values only in the order they were
// made, never one twice, and every value is either taken or counted as dropped.
TEST(LatestSlot, ProducerAndConsumerNeverLoseCountOrOrder) {
  constexpr int kValues = 200000;
  LatestSlot<std::shared_ptr<const int>> slot;
  std::atomic<bool> producing{true};
  std::thread producer([&] {
    for (int i = 1; i <= kValues; ++i) slot.put(std::make_shared<const int>(i));
    producing = false;
  });
  int last = 0;
  uint64_t taken = 0;
  bool ordered = true;
  for (;;) {
    const bool more = producing.load();
    if (auto value = slot.take()) {
      ordered = ordered && **value > last;
      last = **value;
      ++taken;
    } else if (!more) {
      break;
    }
  }
  producer.join();
  if (auto value = slot.take()) {
    ordered = ordered && **value > last;
    last = **value;
    ++taken;
  }
  EXPECT_TRUE(ordered);
  EXPECT_EQ(last, kValues);
  EXPECT_EQ(taken + slot.dropped(), uint64_t{kValues});
}
