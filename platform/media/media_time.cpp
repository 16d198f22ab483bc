/*
 * Does exact arithmetic on times kept as fractions, and reads the monotonic clock. Comparisons
 * cross-multiply the fractions instead of dividing them, while sums of times in different
 * timescales go through convertScale and may round. An invalid operand makes a sum, difference or
 * conversion invalid.
 */
#include "platform/media/media_time.h"

#include <cmath>
#include <ctime>

namespace tamberlo::media {

MediaTime MediaTime::fromSeconds(double seconds, int32_t timescale) {
  if (timescale <= 0 || !std::isfinite(seconds)) return invalid();
  return make(static_cast<int64_t>(std::llround(seconds * timescale)), timescale);
}

double MediaTime::seconds() const {
  if (!isValid()) return NAN;
  return static_cast<double>(value) / timescale;
}

MediaTime MediaTime::convertScale(int32_t newTimescale) const {
  if (!isValid() || newTimescale <= 0) return invalid();
  if (newTimescale == timescale) return *this;
  // A 64-bit value times a 32-bit timescale can exceed 64 bits, so the product is kept in 128.
  const __int128 scaled = static_cast<__int128>(value) * newTimescale;
  const __int128 half = timescale / 2;
  // Division truncates toward zero, so half is added away from zero first: 1001/30000 in
  // thousandths is (1001000 + 15000) / 30000 = 33.
  const __int128 rounded = scaled >= 0 ? (scaled + half) / timescale : (scaled - half) / timescale;
  return make(static_cast<int64_t>(rounded), newTimescale);
}

bool operator==(const MediaTime& a, const MediaTime& b) {
  // Two invalid times are equal, whatever their fields hold.
  if (!a.isValid() || !b.isValid()) return a.isValid() == b.isValid();
  return static_cast<__int128>(a.value) * b.timescale == static_cast<__int128>(b.value) * a.timescale;
}

bool operator<(const MediaTime& a, const MediaTime& b) {
  if (!a.isValid() || !b.isValid()) return false;
  return static_cast<__int128>(a.value) * b.timescale < static_cast<__int128>(b.value) * a.timescale;
}

namespace {

MediaTime combine(const MediaTime& a, const MediaTime& b, int sign) {
  if (!a.isValid() || !b.isValid()) return MediaTime::invalid();
  if (a.timescale == b.timescale) return MediaTime::make(a.value + sign * b.value, a.timescale);
  // The finer timescale wins, so only the coarser operand is rounded: 1/30 + 1/1000 becomes
  // 33/1000 + 1/1000 = 34/1000.
  const int32_t scale = a.timescale > b.timescale ? a.timescale : b.timescale;
  const MediaTime x = a.convertScale(scale);
  const MediaTime y = b.convertScale(scale);
  return MediaTime::make(x.value + sign * y.value, scale);
}

}  // namespace

MediaTime operator+(const MediaTime& a, const MediaTime& b) { return combine(a, b, 1); }
MediaTime operator-(const MediaTime& a, const MediaTime& b) { return combine(a, b, -1); }

MediaTime hostTimeNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return MediaTime::make(static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec, 1000000000);
}

uint64_t hostTimeNanoseconds(const MediaTime& time) {
  const double seconds = time.seconds();
  // Written as a negated test so that the NaN of an invalid time also gives 0.
  if (!(seconds > 0)) return 0;
  return static_cast<uint64_t>(seconds * 1000000000.0);
}

}  // namespace tamberlo::media
