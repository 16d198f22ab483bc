/*
 * Serves the library's cards to a view as rows: `all_` mirrors the whole library and `cards_`
 * holds the rows shown. A library change enters at syncCards, which without a filter compares ids
 * to find an insertion, removal or swap and then compares contents, and with a filter rebuilds the
 * rows in a reset. A stage change enters at stageChanged, which works out each row's frame before
 * and after from the remembered `shownDraft_` and `shownLive_`. Edits to the rows sit between Qt's
 * begin and end calls, because a view may read data() as soon as it hears the end signal.
 */
#include "app/shell/card_list_model.h"

#include "app/library/card_library.h"
#include "app/shell/number_shortcut.h"
#include "app/stage/stage.h"

namespace tamberlo::shell {
namespace {

// On Air is tested first, so a card equal to both gets the On Air frame. An absent `live` matches
// no card.
TileFrame frameFor(const render::CardContent& content, const render::CardContent& draft, const std::optional<render::CardContent>& live) {
  if (live && *live == content) return TileFrame::onAir;
  if (draft == content) return TileFrame::upNext;
  return TileFrame::none;
}

// Consecutive runs of ascending row numbers, as [first, last] pairs.
QList<std::pair<int, int>> runsOf(const QList<int>& rows) {
  // Rows 2, 3, 4, 7 give [2, 4] and [7, 7]; an empty list gives no pairs.
  QList<std::pair<int, int>> runs;
  for (int row : rows) {
    if (!runs.isEmpty() && runs.last().second + 1 == row) {
      runs.last().second = row;
    } else {
      runs.append({row, row});
    }
  }
  return runs;
}

}  // namespace

// Members are initialised in the order the header declares them, so `all_` is filled before
// `cards_` copies it, and `liveReachesCamera_` has its default before framedLive() reads it.
CardListModel::CardListModel(stage::Stage& stage, library::CardLibrary& library, QString activateHelp, QObject* parent)
    : QAbstractListModel(parent),
      stage_(stage),
      library_(library),
      activateHelp_(std::move(activateHelp)),
      all_(library.cards()),
      cards_(all_),
      shownDraft_(stage.draft()),
      shownLive_(framedLive()) {
  shownCameraFrame_ = cameraFrame();
  connect(&library_, &library::CardLibrary::cardsChanged, this, &CardListModel::syncCards);
  connect(&stage_, &stage::Stage::draftChanged, this, &CardListModel::stageChanged);
  connect(&stage_, &stage::Stage::liveChanged, this, &CardListModel::stageChanged);
}

int CardListModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is itself a row, and the rows of a flat list have no children.
  return parent.isValid() ? 0 : static_cast<int>(cards_.size());
}

Qt::ItemFlags CardListModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

TileFrame CardListModel::frameOf(const render::CardContent& content) const {
  return frameFor(content, stage_.draft(), framedLive());
}

std::optional<render::CardContent> CardListModel::framedLive() const {
  return liveReachesCamera_ ? stage_.live() : std::nullopt;
}

void CardListModel::setLiveReachesCamera(bool reaches) {
  if (reaches == liveReachesCamera_) return;
  liveReachesCamera_ = reaches;
  // framedLive() may now answer differently, so the ordinary stage comparison finds the rows whose
  // frame this affects.
  stageChanged();
}

QString CardListModel::toolTip(int row) const {
  QString text = tr("Click to load into Up Next; %1").arg(activateHelp_);
  // The keys follow the card's place in the library, so under a filter the first row may name a
  // later card's keys or none.
  const QKeySequence keys = NumberShortcut::keysFor(static_cast<int>(libraryRow(row)));
  if (!keys.isEmpty())
    text += QLatin1Char('\n') + tr("%1 loads it").arg(keys.toString(QKeySequence::NativeText));
  return text;
}

TileFrame CardListModel::cameraFrame() const {
  const std::optional<render::CardContent> live = framedLive();
  // Tests the camera flag rather than equal content as card frames do, with the same precedence of
  // On Air over Up Next.
  if (live && live->liveCamera) return TileFrame::onAir;
  if (stage_.draft().liveCamera) return TileFrame::upNext;
  return TileFrame::none;
}

QString CardListModel::cameraToolTip() const {
  return tr("The live camera. Click to load into Up Next; %1").arg(activateHelp_) + QLatin1Char('\n') +
         tr("%1 loads it").arg(NumberShortcut::cameraKeys().toString(QKeySequence::NativeText));
}

QString CardListModel::frameDescription(TileFrame frame) {
  switch (frame) {
    case TileFrame::onAir: return tr("On Air");
    case TileFrame::upNext: return tr("Up Next");
    case TileFrame::none: return QString();
  }
  return QString();
}

QString CardListModel::accessibleName(int row) const {
  QString name = tr("Card %1").arg(qlonglong{libraryRow(row)} + 1);
  if (cards_.at(row).content.videoFile) name = tr("Card %1, loop").arg(qlonglong{libraryRow(row)} + 1);
  return name;
}

QVariant CardListModel::data(const QModelIndex& index, int role) const {
  // Keeps a row past the end from reaching at(), which requires a valid position.
  if (!index.isValid() || index.row() >= cards_.size()) return QVariant();
  const library::Card& card = cards_.at(index.row());
  switch (role) {
    case ContentRole: return QVariant::fromValue(card.content);
    case FrameRole: return static_cast<int>(frameOf(card.content));
    case NumberRole: {
      const qsizetype place = libraryRow(index.row());
      // keysFor counts places from 0 and the badge from 1, so place 2 shows 3. A place without
      // keys gives null, hence no badge.
      return NumberShortcut::keysFor(place).isEmpty() ? QVariant() : QVariant(static_cast<int>(place) + 1);
    }
    case LoopRole: return card.content.videoFile.has_value();
    case CameraRole: return false;
    case Qt::ToolTipRole: return toolTip(index.row());
    case Qt::AccessibleTextRole: return accessibleName(index.row());
    case Qt::AccessibleDescriptionRole: return frameDescription(frameOf(card.content));
    default: return QVariant();
  }
}

bool CardListModel::matchesFilter(const render::CardContent& content) const {
  return filter_.isEmpty() || content.caption.contains(filter_, Qt::CaseInsensitive);
}

void CardListModel::setFilter(const QString& text) {
  // Trimming before the comparison means that a space typed after a word does not reset the model.
  const QString trimmed = text.trimmed();
  if (trimmed == filter_) return;
  beginResetModel();
  filter_ = trimmed;
  applyFilter();
  endResetModel();
}

// Rebuilds the rows from all_; the caller announces it as a reset.
void CardListModel::applyFilter() {
  // Stays empty without a filter, when libraryRow returns the row itself. Otherwise both lists
  // grow together: if only places 1 and 4 match, row 1 maps to place 4.
  libraryRows_.clear();
  if (filter_.isEmpty()) {
    cards_ = all_;
    return;
  }
  cards_.clear();
  for (qsizetype i = 0; i < all_.size(); ++i) {
    if (!matchesFilter(all_[i].content)) continue;
    cards_.append(all_[i]);
    libraryRows_.append(i);
  }
}

void CardListModel::syncCards() {
  const QList<library::Card> next = library_.cards();
  all_ = next;
  if (!filter_.isEmpty()) {
    // Filtered rows are few and cheap to find again; the narrow announcements below speak of
    // the library's rows.
    beginResetModel();
    applyFilter();
    endResetModel();
    return;
  }
  // An empty range, last before first, which stays empty if no card changed place.
  std::pair<int, int> renumbered{0, -1};
  if (!applyStructure(next, renumbered)) {
    beginResetModel();
    cards_ = next;
    endResetModel();
    return;
  }
  // Cards that changed place changed number: their badge, tooltip and accessible name.
  if (renumbered.first <= renumbered.second)
    emit dataChanged(index(renumbered.first), index(renumbered.second),
                     {NumberRole, Qt::ToolTipRole, Qt::AccessibleTextRole});
  // Must run after the ids agree row by row, and before `cards_` is replaced, or no difference
  // would be left to find.
  emitChangedContent(next);
  cards_ = next;  // equal by now; shares the library's storage again
}

// Brings `cards_` to the ids of `next` with inserts, removals or moves, announcing each, and
// sets `renumbered` to the rows whose place in the library changed. False when the change is none
// of the shapes the library's operations make.
bool CardListModel::applyStructure(const QList<library::Card>& next, std::pair<int, int>& renumbered) {
  // Strips the cards that match at both ends, leaving only the middle to explain. The tail count
  // stops at the head, so no card is counted twice: ids A B B becoming A B give head 2 and tail 0,
  // which leaves row 2 as removed.
  const qsizetype n0 = cards_.size();
  const qsizetype n1 = next.size();
  qsizetype head = 0;
  while (head < n0 && head < n1 && cards_[head].id == next[head].id) ++head;
  qsizetype tail = 0;
  while (tail < n0 - head && tail < n1 - head && cards_[n0 - 1 - tail].id == next[n1 - 1 - tail].id) ++tail;
  const qsizetype oldEnd = n0 - tail;
  const qsizetype newEnd = n1 - tail;
  // Same ids in the same order: at most the contents differ, and syncCards looks at those next.
  if (oldEnd == head && newEnd == head) return true;

  // Removals (removeCard removes every card with an id, so they may be apart): the new middle is
  // what is left of the old one.
  if (newEnd - head < oldEnd - head) {
    QList<int> removed;
    qsizetype k = head;
    for (qsizetype i = head; i < oldEnd; ++i) {
      // Walks both middles at once. For A B C D becoming A C, B is dropped, C matches, D is
      // dropped, so `removed` is 1 and 3.
      if (k < newEnd && cards_[i].id == next[k].id) {
        ++k;
      } else {
        removed.append(static_cast<int>(i));
      }
    }
    // Some new card was not found in order. Each false return comes before the first edit, so the
    // caller can still reset from untouched rows.
    if (k != newEnd) return false;
    // Cards before the first removal keep their place. Removing the last of five gives {4, 3}, an
    // empty range.
    renumbered = {static_cast<int>(removed.first()), static_cast<int>(n1 - 1)};
    const auto runs = runsOf(removed);
    // Goes from the last run to the first, so that removing one run does not shift the row numbers
    // of those still to go.
    for (auto run = runs.crbegin(); run != runs.crend(); ++run) {
      beginRemoveRows(QModelIndex(), run->first, run->second);
      cards_.remove(run->first, run->second - run->first + 1);
      endRemoveRows();
    }
    return true;
  }

  // Insertions: the old middle is what is left of the new one.
  if (newEnd - head > oldEnd - head) {
    QList<int> inserted;
    qsizetype i = head;
    for (qsizetype k = head; k < newEnd; ++k) {
      if (i < oldEnd && cards_[i].id == next[k].id) {
        ++i;
      } else {
        inserted.append(static_cast<int>(k));
      }
    }
    if (i != oldEnd) return false;
    // The new rows themselves are announced by the insertion.
    renumbered = {static_cast<int>(inserted.first()) + 1, static_cast<int>(n1 - 1)};
    // Ascending order matters here: once the lower runs are in, each row number taken from `next`
    // is also the right position in `cards_`.
    for (const auto& [first, last] : runsOf(inserted)) {
      beginInsertRows(QModelIndex(), first, last);
      cards_.insert(first, last - first + 1, library::Card{});
      for (int row = first; row <= last; ++row) cards_[row] = next[row];
      endInsertRows();
    }
    return true;
  }

  // A swap (moveCard): the ends of the middle exchanged, what lies between them unchanged.
  const qsizetype i = head;
  const qsizetype j = oldEnd - 1;
  // The middles are equally long here. A middle of one card means an id was replaced, which is no
  // swap.
  if (j <= i || cards_[i].id != next[j].id || cards_[j].id != next[i].id) return false;
  for (qsizetype k = i + 1; k < j; ++k) {
    if (cards_[k].id != next[k].id) return false;
  }
  renumbered = {static_cast<int>(i), static_cast<int>(j)};
  // For A B C D becoming D B C A, this first move gives D A B C. Neighbours are fully swapped by
  // it alone.
  beginMoveRows(QModelIndex(), static_cast<int>(j), static_cast<int>(j), QModelIndex(), static_cast<int>(i));
  cards_.move(j, i);
  endMoveRows();
  if (j > i + 1) {
    // The card that was at i now sits at i + 1; it goes where the other one was.
    beginMoveRows(QModelIndex(), static_cast<int>(i + 1), static_cast<int>(i + 1), QModelIndex(),
                  static_cast<int>(j + 1));
    // Turns D A B C into D B C A. Qt's destination is the row to insert before, counted before the
    // move, hence j + 1 above, while QList::move takes the final position j.
    cards_.move(i + 1, j);
    endMoveRows();
  }
  return true;
}

void CardListModel::emitChangedContent(const QList<library::Card>& next) {
  QList<int> changed;
  for (qsizetype row = 0; row < next.size(); ++row) {
    if (cards_[row].content != next[row].content) {
      cards_[row].content = next[row].content;
      changed.append(static_cast<int>(row));
    }
  }
  // In Qt an empty role list means that every role may have changed, as new content can alter
  // picture, frame and loop badge alike.
  emitRowsChanged(changed, {});
}

void CardListModel::stageChanged() {
  // The camera tile is not a row of this model, so its change has its own signal, sent before the
  // early return below can end the call.
  if (cameraFrame() != shownCameraFrame_) {
    shownCameraFrame_ = cameraFrame();
    emit cameraFrameChanged();
  }
  const render::CardContent& draft = stage_.draft();
  const std::optional<render::CardContent> live = framedLive();
  if (draft == shownDraft_ && live == shownLive_) return;
  QList<int> changed;
  for (qsizetype row = 0; row < cards_.size(); ++row) {
    const render::CardContent& content = cards_[row].content;
    // Compares resulting frames, not stage contents. If Up Next goes from row 2's card to row 5's
    // and neither is on air, just those two rows are reported.
    if (frameFor(content, shownDraft_, shownLive_) != frameFor(content, draft, live))
      changed.append(static_cast<int>(row));
  }
  // Stored before the signals go out, so a slot that changes the stage again is compared with the
  // current state.
  shownDraft_ = draft;
  shownLive_ = live;
  emitRowsChanged(changed, {FrameRole, Qt::AccessibleDescriptionRole});
}

void CardListModel::emitRowsChanged(const QList<int>& rows, const QList<int>& roles) {
  // One signal per run: rows 2, 3 and 7 send two, and an empty list sends none.
  for (const auto& [first, last] : runsOf(rows)) emit dataChanged(index(first), index(last), roles);
}

}  // namespace tamberlo::shell
