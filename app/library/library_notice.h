// What the person must know about their library, at the top of the window: that changes cannot be
// saved (and why), that library.json could not be read and is left alone, or that a damaged
// library was set aside. Hidden while there is nothing to say; the save notice goes as soon as a
// write succeeds.
//
// Main thread only.
#pragma once

#include <QLabel>

namespace tamberlo::library {

class CardLibrary;

class LibraryNotice : public QLabel {
  Q_OBJECT
 public:
  explicit LibraryNotice(CardLibrary& library, QWidget* parent = nullptr);

 private:
  void refresh();

  CardLibrary& library_;
};

}  // namespace tamberlo::library
