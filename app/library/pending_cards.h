// Cards on their way into the library: a movie being converted into a loop shows as a tile with
// its file name and a progress bar from the moment it is chosen, but it is no card yet. It lives
// only here, never in the library document, until its loop and poster are stored; then the
// importer removes it and adds the real card. A cancelled or failed import is simply removed.
//
// The grid shows these after the saved cards (CardGridModel); the tile's menu asks to cancel
// through cancelRequested, which whoever runs the import answers.
//
// Main thread only.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

namespace tamberlo::library {

class PendingCards : public QObject {
  Q_OBJECT

 public:
  struct Entry {
    uint64_t id = 0;
    QString fileName;     // the source's name as the person knows it ("clip.mp4")
    std::optional<double> progress;  // 0 to 1 once its conversion runs; absent while it waits
  };

  using QObject::QObject;

  qsizetype count() const { return entries_.size(); }
  const Entry& at(qsizetype row) const { return entries_.at(row); }
  // The row of an entry; -1 when there is none with that id.
  qsizetype rowOf(uint64_t id) const;

  void add(uint64_t id, const QString& fileName);
  void setProgress(uint64_t id, double fraction);
  void remove(uint64_t id);

  // The person asks to stop the import of the entry at `row` (its tile's menu).
  void requestCancel(qsizetype row);

 signals:
  void aboutToAdd(int row);
  void added();
  void aboutToRemove(int row);
  void removed();
  void progressChanged(int row);
  void cancelRequested(uint64_t id);

 private:
  QList<Entry> entries_;
};

}  // namespace tamberlo::library
