/*
 * Checks parseYesNo against a table of texts that read as true, as false, or as neither.
 */
#include "platform/base/yes_no.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tamberlo {
namespace {

TEST(YesNo, ReadsEveryAcceptedSpellingAndRefusesTheRest) {
  struct Case {
    std::string text;
    std::optional<bool> expected;
  };
  // Space around the text is ignored but not inside it. Any nonzero decimal number is true, such
  // as "0.5" or "-1", and zero is false however it is written.
  const Case cases[] = {
      {"yes", true},    {"YES", true},     {"True", true},   {"on", true},     {"ON", true},
      {"1", true},      {"2", true},       {"-1", true},     {"0.5", true},    {"+3", true},
      {" yes\n", true}, {"\tno ", false},  {"no", false},    {"NO", false},    {"false", false},
      {"Off", false},   {"0", false},      {"0.0", false},   {"-0", false},    {"+0", false},
      {"", std::nullopt},      {"   ", std::nullopt},  {"maybe", std::nullopt}, {"y", std::nullopt},
      {"yess", std::nullopt},  {"1x", std::nullopt},   {"nan", std::nullopt},   {"+-1", std::nullopt},
      {"o n", std::nullopt},   {"0x1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    // Comparing optionals keeps "not understood" apart from a plain false.
    EXPECT_EQ(parseYesNo(c.text), c.expected);
  }
}

}  // namespace
}  // namespace tamberlo
