// The one reading of a yes-or-no word, wherever a person types one: an environment variable, a
// command-line switch, a settings value.
//
// Accepted, in any case and with surrounding blanks: yes, true, on and any number other than zero
// mean yes; no, false, off and zero mean no. Anything else is neither, and the caller decides
// whether that is a complaint or the default. No Qt, so that the launcher and the extension can
// use it as well as the application.
#pragma once

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

namespace tamberlo {

inline std::optional<bool> parseYesNo(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\f\v";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(kBlanks) - first + 1);

  std::string word(text);
  for (char& c : word)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (word == "yes" || word == "true" || word == "on") return true;
  if (word == "no" || word == "false" || word == "off") return false;

  std::string_view digits = word;
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    if (digits.starts_with('-')) return std::nullopt;
  }
  double number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size() || std::isnan(number)) return std::nullopt;
  return number != 0;
}

}  // namespace tamberlo
