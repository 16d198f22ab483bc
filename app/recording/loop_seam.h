// The rules that make a recorded loop repeat without a seam, kept apart from the camera and the
// writer so they can be checked on their own.
//
// Every kept frame gets a role from its time since the first kept frame. The first half second
// (the head) is never written as such: the movie starts right after it. The last half second
// (the tail) is written last, each tail frame cross-faded towards the head frame at the same
// fraction of the head, so the movie's final frame is the head's last frame, which came right
// before the movie's first frame in the camera's own time.
#pragma once

#include <optional>
#include <vector>

namespace tamberlo::recording {

inline constexpr double kHeadSeconds = 0.5;
inline constexpr double kTailSeconds = 0.5;
// At most one frame per 30 ms is kept (0.9 of a 30 fps frame, to forgive camera jitter): a 30 fps
// camera loses none, a 60 fps camera every other one.
inline constexpr double kMinimumFrameSpacing = 0.9 / 30;

enum class FrameRole {
  head,    // copied and held for the seam
  end,     // the loop is over; the frame itself is not used
  tail,    // copied and held, written cross-faded at the end
  middle,  // written at once
};

// The role of a frame `elapsed` seconds after the first kept frame of a loop `length` seconds long.
FrameRole frameRole(double elapsed, double length);

// Whether a frame `sinceLastKept` seconds after the last kept one is kept (absent: none kept yet).
bool keepsFrame(std::optional<double> sinceLastKept);

// One blended frame of the seam: tail frame `tailIndex` (0-based, in arrival order) drawn under
// head frame `headIndex` (0-based) shown at opacity `mix`.
struct SeamBlend {
  int tailIndex = 0;
  int headIndex = 0;
  double mix = 0;
  friend bool operator==(const SeamBlend&, const SeamBlend&) = default;
};

// The blends for a head of `headCount` and a tail of `tailCount` frames, in writing order: for
// tail frame i = 1 … T, k = round(H × i / T) (halves away from zero), head index k − 1 held within
// 0 … H − 1, mix i / T. The mix rises to exactly 1, so the last blend is the last head frame.
// Empty when either count is not positive.
std::vector<SeamBlend> seamBlends(int headCount, int tailCount);

}  // namespace tamberlo::recording
