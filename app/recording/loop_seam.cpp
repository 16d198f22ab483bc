/*
 * Sorts frames into parts of a loop by elapsed seconds, thins out frames that come too close
 * together, and pairs tail frames with head frames for the seam.
 */
#include "app/recording/loop_seam.h"

#include <algorithm>
#include <cmath>

namespace tamberlo::recording {

FrameRole frameRole(double elapsed, double length) {
  // The head is tested first, so it wins even when the length is shorter than the head.
  if (elapsed < kHeadSeconds) return FrameRole::head;
  if (elapsed >= length) return FrameRole::end;
  if (elapsed >= length - kTailSeconds) return FrameRole::tail;
  return FrameRole::middle;
}

bool keepsFrame(std::optional<double> sinceLastKept) {
  // The first frame has no predecessor and is kept.
  return !sinceLastKept || !(*sinceLastKept < kMinimumFrameSpacing);
}

std::vector<SeamBlend> seamBlends(int headCount, int tailCount) {
  std::vector<SeamBlend> blends;
  if (headCount <= 0 || tailCount <= 0) return blends;
  blends.reserve(static_cast<size_t>(tailCount));
  // With 2 head and 4 tail frames, tails 0 to 3 pair with heads 0, 0, 1, 1 at 0.25, 0.5, 0.75 and
  // 1.
  for (int i = 1; i <= tailCount; ++i) {
    // std::round rounds halves away from zero.
    const int k = static_cast<int>(std::round(static_cast<double>(headCount) * i / tailCount));
    const int j = std::clamp(k - 1, 0, headCount - 1);
    blends.push_back({i - 1, j, static_cast<double>(i) / tailCount});
  }
  return blends;
}

}  // namespace tamberlo::recording
