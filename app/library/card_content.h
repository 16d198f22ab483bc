// What one picture shows: an optional library picture, a caption and an optional loop movie.
#pragma once

#include <QHashFunctions>
#include <QString>

#include <cstddef>
#include <functional>
#include <optional>

namespace tamberlo::library {

// A plain value. `imageFile` and `videoFile` are bare file names inside the library's "Images"
// and "Loops" folders; they come from a document anyone may hand the user, so nothing here
// assumes they are safe to join to a folder (CardLibrary checks before it touches a file).
struct CardContent {
  std::optional<QString> imageFile;  // absent: no picture
  QString caption;                   // may be empty
  std::optional<QString> videoFile;  // absent: not a loop

  friend bool operator==(const CardContent&, const CardContent&) = default;
};

// The longest caption, in characters (UTF-16 code units, as QString counts them). Far more than
// the largest caption size fits on a card, and small enough that laying it out is quick: the
// editor takes no more, remote control refuses more, and a stored longer one is cut to it.
inline constexpr qsizetype kCaptionLimit = 500;

// `caption` cut to kCaptionLimit characters, ending in "…" when it was cut; a surrogate pair is
// never split.
inline QString boundedCaption(const QString& caption) {
  if (caption.size() <= kCaptionLimit) return caption;
  qsizetype keep = kCaptionLimit - 1;
  if (caption.at(keep - 1).isHighSurrogate()) --keep;
  return caption.left(keep) + QChar(0x2026);
}

// An absent field hashes differently from every present one, the empty text included.
inline size_t hashOptionalText(size_t seed, const std::optional<QString>& text) noexcept {
  return text ? qHashMulti(seed, true, *text) : qHashMulti(seed, false);
}

inline size_t qHash(const CardContent& content, size_t seed = 0) noexcept {
  const size_t withImage = hashOptionalText(seed, content.imageFile);
  return hashOptionalText(qHashMulti(withImage, content.caption), content.videoFile);
}

}  // namespace tamberlo::library

template <>
struct std::hash<tamberlo::library::CardContent> {
  size_t operator()(const tamberlo::library::CardContent& content) const noexcept {
    return tamberlo::library::qHash(content);
  }
};
