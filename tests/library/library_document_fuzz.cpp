// libFuzzer target over the library document reader.
//
// Every input must either decode or be refused with a description (the library then sets the
// file aside under its "library.unreadable-" name; that step is covered by card_library_test).
// A decoded document must encode and decode back to the same cards and sessions, and encoding
// must be stable, so nothing the reader accepts is lost or changed by the next save.
#include <cstdint>
#include <cstdlib>

#include "app/library/library_document.h"

using namespace tamberlo::library;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QString error;
  const auto document = decodeLibraryDocument(bytes, &error);
  if (!document) {
    require(!error.isEmpty());
    return 0;
  }
  const QByteArray encoded = encodeLibraryDocument(document->cards, document->sessions);
  const auto again = decodeLibraryDocument(encoded);
  require(again.has_value());
  require(again->cards == document->cards);
  require(again->sessions == document->sessions);
  require(!again->legacyDraft && !again->legacyLive);
  require(encodeLibraryDocument(again->cards, again->sessions) == encoded);
  return 0;
}
