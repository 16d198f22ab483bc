/*
 * Small text helpers: a caseless comparison of strings and a printable form of four-byte codes.
 */
#include "platform/cmio/cmio_types.h"

#include <cctype>

namespace tamberlo::cmio {

bool equalIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // The casts matter: std::tolower is undefined for negative char values.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string fourCCText(uint32_t code) {
  std::string text(4, '?');
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
    // 0x41420043 gives "AB?C": the zero byte is not printable and keeps its question mark.
    if (c >= 0x20 && c < 0x7F) text[i] = c;
  }
  return text;
}

}  // namespace tamberlo::cmio
