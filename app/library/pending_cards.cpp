/*
 * Keeps the entries in the order they were added, finds them by a linear search on id, and
 * announces each insertion or removal before and after the list changes.
 */
#include "app/library/pending_cards.h"

#include <algorithm>

namespace tamberlo::library {

qsizetype PendingCards::rowOf(uint64_t id) const {
  for (qsizetype row = 0; row < entries_.size(); ++row)
    if (entries_.at(row).id == id) return row;
  return -1;
}

void PendingCards::add(uint64_t id, const QString& fileName) {
  // A repeated id is ignored, so rowOf's first match is the only one.
  if (rowOf(id) >= 0) return;
  const int row = static_cast<int>(entries_.size());
  emit aboutToAdd(row);
  entries_.append(Entry{id, fileName, std::nullopt});
  emit added();
}

void PendingCards::setProgress(uint64_t id, double fraction) {
  const qsizetype row = rowOf(id);
  if (row < 0) return;
  fraction = std::clamp(fraction, 0.0, 1.0);
  Entry& entry = entries_[row];
  // Compared after clamping: 1.2 following 1.0 emits nothing.
  if (entry.progress && *entry.progress == fraction) return;
  entry.progress = fraction;
  emit progressChanged(static_cast<int>(row));
}

void PendingCards::remove(uint64_t id) {
  const qsizetype row = rowOf(id);
  if (row < 0) return;
  // Sent while the entry is still at `row`.
  emit aboutToRemove(static_cast<int>(row));
  entries_.removeAt(row);
  emit removed();
}

void PendingCards::requestCancel(qsizetype row) {
  // The list itself is left unchanged here.
  if (row >= 0 && row < entries_.size()) emit cancelRequested(entries_.at(row).id);
}

}  // namespace tamberlo::library
