// FFmpeg's own messages reach the system log, whole lines at their matching level.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/log/log.h"
#include "platform/media/av_support.h"

extern "C" {
#include <libavutil/log.h>
}

using namespace tamberlo;

TEST(FFmpegLog, LinesArriveWholeAtTheirLevelAndChatterStaysBelowTheLeastLevel) {
  media::av::forwardLibraryLogging();
  std::vector<log::Record> seen;
  // The hook holds a reference to the local vector, so it is cleared before the first ASSERT,
  // which could leave the function early. The category filter keeps records from other parts of
  // the program out of the count.
  log::setCaptureHook([&](const log::Record& r) {
    if (r.category == "ffmpeg") seen.push_back(r);
  });
  av_log(nullptr, AV_LOG_ERROR, "broken frame %d\n", 7);
  // No line end here, so this text must wait for the next call: five av_log calls give three
  // records, since these two join and the debug line is left out.
  av_log(nullptr, AV_LOG_WARNING, "first half, ");
  av_log(nullptr, AV_LOG_WARNING, "second half\n");
  av_log(nullptr, AV_LOG_INFO, "encoder statistics\n");
  av_log(nullptr, AV_LOG_DEBUG, "chatter below the least level\n");
  log::setCaptureHook(nullptr);

  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].message, "broken frame 7");
  EXPECT_EQ(seen[0].level, log::Level::Error);
  EXPECT_EQ(seen[1].message, "first half, second half");
  EXPECT_EQ(seen[1].level, log::Level::Warning);
  EXPECT_EQ(seen[2].message, "encoder statistics");
  EXPECT_EQ(seen[2].level, log::Level::Info);
}

TEST(FFmpegLog, AFloodOfComplaintsIsCutToAFewLinesASecond) {
  media::av::forwardLibraryLogging();
  int written = 0;
  log::setCaptureHook([&](const log::Record& r) {
    if (r.category == "ffmpeg") ++written;
  });
  for (int i = 0; i < 200; ++i) av_log(nullptr, AV_LOG_ERROR, "corrupt JPEG data %d\n", i);
  log::setCaptureHook(nullptr);
  EXPECT_GE(written, 1);
  // The loop may straddle two one-second windows, hence 2 × 10 lines plus one that counts the
  // rest.
  EXPECT_LE(written, 21) << "at most ten a second, with one line counting what was left out";
}
