// The loop recorder's job state, as the capture row of the window shows it.
//
// A value: two states are equal when their case and their count are equal.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

namespace tamberlo::recording {

class RecorderState {
  Q_GADGET
  Q_PROPERTY(Kind kind READ kind)
  Q_PROPERTY(int count READ count)

 public:
  enum class Kind {
    idle,        // nothing in progress; the only state that accepts a new job
    startingIn,  // loop countdown: `count` seconds until recording starts
    stillIn,     // still countdown: `count` seconds until the still is taken
    recording,   // loop recording: `count` whole seconds left on the recording timer
    finishing,   // the loop is being saved or the still is being taken
  };
  Q_ENUM(Kind)

  RecorderState() = default;
  static RecorderState idle() { return {Kind::idle, 0}; }
  static RecorderState startingIn(int n) { return {Kind::startingIn, n}; }
  static RecorderState stillIn(int n) { return {Kind::stillIn, n}; }
  static RecorderState recording(int secondsLeft) { return {Kind::recording, secondsLeft}; }
  static RecorderState finishing() { return {Kind::finishing, 0}; }

  Kind kind() const { return kind_; }
  // The payload of startingIn, stillIn and recording; 0 for the others.
  int count() const { return count_; }
  bool isIdle() const { return kind_ == Kind::idle; }

  // "startingIn(3)", "recording(5)", "idle": for logs and test messages.
  QString description() const;

  friend bool operator==(const RecorderState& a, const RecorderState& b) {
    return a.kind_ == b.kind_ && a.count_ == b.count_;
  }
  friend bool operator!=(const RecorderState& a, const RecorderState& b) { return !(a == b); }

 private:
  RecorderState(Kind kind, int count) : kind_(kind), count_(count) {}
  Kind kind_ = Kind::idle;
  int count_ = 0;
};

}  // namespace tamberlo::recording

Q_DECLARE_METATYPE(tamberlo::recording::RecorderState)
