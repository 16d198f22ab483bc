// What one picture shows: an optional library picture, a caption and an optional loop movie.
#pragma once

#include <QHashFunctions>
#include <QString>

#include <cstddef>
#include <functional>
#include <optional>

namespace tamberlo::render {

// A plain value. `imageFile` and `videoFile` are bare file names inside the library's "Images"
// and "Loops" folders; they come from a document anyone may hand the user, so nothing here
// assumes they are safe to join to a folder (CardLibrary checks before it touches a file).
//
// `liveCamera` makes the picture the live camera instead of `imageFile` (which is then absent):
// it exists only in a stage's Up Next and On Air, never in a saved card, and the library document
// has no place for it (the stage keeps it in the settings, see stage_camera.cpp).
struct CardContent {
  std::optional<QString> imageFile;  // absent: no picture
  QString caption;                   // may be empty
  std::optional<QString> videoFile;  // absent: not a loop
  bool liveCamera = false;           // the live camera, with `caption` over it

  friend bool operator==(const CardContent&, const CardContent&) = default;
};

// The longest caption, in characters (UTF-16 code units, as QString counts them). Far more than
// the largest caption size fits on a card, and small enough that laying it out is quick: the
// editor takes no more, remote control refuses more, and a stored longer one is cut to it.
inline constexpr qsizetype kCaptionLimit = 500;

// The live camera with `caption` over it.
inline CardContent liveCameraContent(const QString& caption = QString()) {
  return CardContent{std::nullopt, caption, std::nullopt, true};
}

// What the library document can hold of `content`: the live camera is stored as its caption alone.
inline CardContent storableContent(const CardContent& content) {
  if (!content.liveCamera) return content;
  return CardContent{std::nullopt, content.caption, std::nullopt};
}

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
  const size_t withVideo = hashOptionalText(qHashMulti(withImage, content.caption), content.videoFile);
  return content.liveCamera ? qHashMulti(withVideo, true) : withVideo;
}

}  // namespace tamberlo::render

template <>
struct std::hash<tamberlo::render::CardContent> {
  size_t operator()(const tamberlo::render::CardContent& content) const noexcept {
    return tamberlo::render::qHash(content);
  }
};
