// Watching a LoopRecorder from a test: the states it went through, its log lines, and waiting on
// the Qt event loop with generous time-outs.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTest>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/recording/loop_recorder.h"
#include "platform/log/log.h"

namespace tamberlo::recording::testing {

// Every state the recorder takes, with the milliseconds since the log was made.
class StateLog {
 public:
  explicit StateLog(LoopRecorder& recorder) : recorder_(recorder) {
    clock_.start();
    QObject::connect(&recorder, &LoopRecorder::stateChanged, &context_, [this] {
      states_.push_back(recorder_.state());
      times_.push_back(clock_.elapsed());
    });
  }
  const std::vector<RecorderState>& states() const { return states_; }
  // When the recorder first entered `state` (−1 if never).
  qint64 timeOf(const RecorderState& state) const {
    for (size_t i = 0; i < states_.size(); ++i)
      if (states_[i] == state) return times_[i];
    return -1;
  }
  std::string text() const {
    std::string out;
    for (const RecorderState& state : states_) out += state.description().toStdString() + " ";
    return out;
  }

 private:
  LoopRecorder& recorder_;
  QObject context_;
  QElapsedTimer clock_;
  std::vector<RecorderState> states_;
  std::vector<qint64> times_;
};

// The error-level lines of the "loop" category while it lives.
class LoopLog {
 public:
  LoopLog() {
    previous_ = log::setCaptureHook([this](const log::Record& record) {
      if (record.category != "loop" || record.level != log::Level::Error) return;
      std::lock_guard lock(mutex_);
      errors_.push_back(record.message);
    });
  }
  ~LoopLog() { log::setCaptureHook(previous_); }
  std::vector<std::string> errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
  }

 private:
  log::CaptureHook previous_;
  mutable std::mutex mutex_;
  std::vector<std::string> errors_;
};

inline bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
  return QTest::qWaitFor(condition, timeoutMs);
}

// Long enough for any job on a machine that is busy compiling.
inline constexpr int kJobTimeoutMs = 60000;

// A countdown step for tests that are not about the countdown's pace: the same states in the same
// order, a few tenths of a second in all instead of three seconds per job.
inline constexpr std::chrono::milliseconds kQuickCountdownStep{50};

}  // namespace tamberlo::recording::testing
