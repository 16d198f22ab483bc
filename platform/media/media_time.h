// Media times and the host clock.
//
// A MediaTime is value / timescale seconds, kept as that fraction rather than a double: a time
// in a camera's microseconds, a movie's time base or the host clock's nanoseconds is stored and
// compared exactly, so a frame written to a movie in its source's timescale keeps exactly the time
// it was given (only convertScale rounds). The host clock is CLOCK_MONOTONIC, so host times from the application and the
// extension can be compared.
//
// Threads: plain values, used on any thread.
#pragma once

#include <cstdint>

namespace tamberlo::media {

struct MediaTime {
  // The flags travel between the application and the extension with every frame's times, so the
  // bit's value is fixed; a time without kValid is no time at all.
  enum Flags : uint32_t { kValid = 1 };

  int64_t value = 0;
  int32_t timescale = 0;
  uint32_t flags = 0;

  static MediaTime make(int64_t value, int32_t timescale) { return {value, timescale, kValid}; }
  static MediaTime invalid() { return {}; }
  static MediaTime fromSeconds(double seconds, int32_t timescale);

  bool isValid() const { return (flags & kValid) != 0 && timescale > 0; }
  double seconds() const;
  // The same instant in another timescale, rounded to nearest.
  MediaTime convertScale(int32_t newTimescale) const;

  friend bool operator==(const MediaTime& a, const MediaTime& b);
  friend bool operator<(const MediaTime& a, const MediaTime& b);
};

MediaTime operator+(const MediaTime& a, const MediaTime& b);
MediaTime operator-(const MediaTime& a, const MediaTime& b);

// The host clock's current time (nanosecond timescale).
MediaTime hostTimeNow();
// Seconds × 1 000 000 000, truncated toward zero to an unsigned 64-bit integer (negative → 0).
uint64_t hostTimeNanoseconds(const MediaTime& time);

}  // namespace tamberlo::media
