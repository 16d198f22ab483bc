// Short spoken messages for screen readers ("On Air: Picture card 3"), for changes that happen
// away from the keyboard focus: a Cut made by a key, a camera link that drops.
//
// Qt before 6.8 has no announcement of its own on Linux, and its AT-SPI bridge drops alert
// events. What Orca does speak, whatever has the focus, is a notification appearing (an object
// of the notification role whose "showing" state turns on): the announcer is such an object, a
// one-pixel, unfocusable widget whose name is the message, shown anew for each message.
//
// Main thread only.
#pragma once

#include <QString>
#include <QWidget>

namespace tamberlo::ui {

class Announcer : public QWidget {
  Q_OBJECT
 public:
  explicit Announcer(QWidget* parent);

  // Says `message` (nothing for an empty one). The same message twice is said twice.
  void announce(const QString& message);
  // What was said last; empty before the first message.
  const QString& lastMessage() const { return last_; }

 private:
  QString last_;
};

}  // namespace tamberlo::ui
