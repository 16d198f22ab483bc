// The caption of a card: trimmed, laid out in the text box, drawn with its band.
//
// Threads: any thread once a QGuiApplication exists, as for any QPainter on a QImage: the stage
// draws captions on the main thread and the thumbnail workers draw them on theirs. It keeps no
// state; the font database it reads is shared, and Qt guards it.
#pragma once

#include <QString>

class QPainter;

namespace tamberlo::render {

// Caption font sizes in canvas units (a point of text is one unit of the 1280 × 720 canvas).
inline constexpr int kCaptionSizeWithImage = 54;
inline constexpr int kCaptionSizeWithoutImage = 84;

// Height of the caption as laid out in the 1152 × 592 box: whole lines only, each counting the
// font's leading; lines that would cross the bottom of the box are left out. 0 for a blank caption.
double captionLayoutHeight(const QString& caption, bool hasImage);

// Draws the caption into the 1280 × 720 canvas of `painter` (y up): on an image card over a
// 0.62 black band from the bottom edge to h + 40, with the text 20 above the bottom; on a text card
// centred vertically. A caption that is empty after trimming draws nothing.
//
// `keepOut`, on a text card, is a band of canvas rows (y up: from, to) that something else covers
// (the camera in a corner): text that would cross it moves up or down just enough to clear it,
// staying inside the text box; text taller than the room left stays where it clears most.
struct KeepOut {
  double from = 0.0;
  double to = 0.0;
};
void drawCaption(const QString& caption, bool hasImage, QPainter& painter, const KeepOut* keepOut = nullptr);

}  // namespace tamberlo::render
