#include "platform/cmio/cmio_types.h"

namespace tamberlo::cmio {

std::string fourCCText(uint32_t code) {
  std::string text(4, '?');
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
    if (c >= 0x20 && c < 0x7F) text[i] = c;
  }
  return text;
}

}  // namespace tamberlo::cmio
