/*
 * Turns what the user does on the card grid into calls on the stage and the library, and keeps the
 * header's count and the empty text in step with them. A click hands a card's content to the stage
 * as the new draft; menu choices change the library by card id, and the view then refreshes when
 * the library emits cardsChanged. Card rows that come from the grid are places in the filtered
 * model, so handlers check them against model_->count() and ask libraryRow() where library order
 * matters. showCounts() has to run after either the filter or the number of cards changes.
 */
#include "app/shell/library_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/shell/card_grid_model.h"
#include "app/shell/card_grid_view.h"
#include "app/library/card_library.h"
#include "app/shell/card_list_model.h"
#include "app/library/thumbnail_cache.h"
#include "app/library/movie_imports.h"
#include "app/stage/stage.h"
#include "platform/settings/settings.h"
#include "platform/settings/settings_keys.h"
#include "platform/ui/action_button.h"
#include "platform/ui/icons.h"
#include "platform/ui/mnemonic_guard.h"
#include "platform/ui/palette.h"
#include "platform/ui/style.h"

namespace tamberlo::shell {
namespace {

constexpr int kHeaderSpacing = 8;
constexpr int kSliderWidth = 120;
constexpr int kGridIconSize = 16;
constexpr int kEmptyMinHeight = 90;
constexpr int kFilterWidth = 220;

// A missing or non-finite setting gives 140, and a number out of range is pulled in: 300 becomes
// 220, 50 becomes 90. The finite check comes first because std::clamp hands a NaN straight back.
double storedTileWidth() {
  const std::optional<double> stored = Settings::shared().number(QString::fromLatin1(settings::kCardTileWidth));
  if (!stored || !std::isfinite(*stored)) return LibraryView::kDefaultTileWidth;
  return std::clamp(*stored, LibraryView::kMinTileWidth, LibraryView::kMaxTileWidth);
}

}  // namespace

// The initialisers follow the member order in the header: thumbnails_ and model_ must be declared
// before gridModel_, which is built from both.
LibraryView::LibraryView(stage::Stage& stage, library::CardLibrary& library, QAction* saveUpNext, QString activateHelp,
                         std::function<void()> activate, QWidget* parent)
    : QWidget(parent),
      stage_(stage),
      library_(library),
      activate_(std::move(activate)),
      saveUpNext_(saveUpNext),
      tileWidth_(storedTileWidth()),
      thumbnails_(std::make_unique<library::ThumbnailCache>(library.imagesDirectory())),
      model_(std::make_unique<CardListModel>(stage, library, std::move(activateHelp))),
      gridModel_(std::make_unique<CardGridModel>(*model_, *thumbnails_, &stage.movieImports().pending())) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kSpacing);
  layout->addLayout(makeHeader(saveUpNext));

  // Kept as a member because showCounts() swaps the label between this text and the one for a
  // filter that matches nothing.
  emptyText_ = tr("No saved cards yet. Make a card in Up Next, then choose Save Up Next as Card.");
  empty_ = new QLabel(emptyText_, this);
  empty_->setObjectName(QStringLiteral("emptyLibraryText"));
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setWordWrap(true);
  empty_->setMinimumHeight(kEmptyMinHeight);
  empty_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
  layout->addWidget(empty_, 1);  // given spare height, the header stays on top

  grid_ = new CardGridView(*gridModel_, this);
  grid_->setObjectName(QStringLiteral("cardGrid"));
  grid_->setAccessibleName(tr("Saved cards"));
  grid_->setTileWidth(static_cast<int>(std::lround(tileWidth_)));
  layout->addWidget(grid_, 1);

  connect(grid_, &CardGridView::cameraTileClicked, this, &LibraryView::loadCamera);
  // Same rule as activateCard(). The test of activate_ matters: calling an empty std::function
  // throws.
  connect(grid_, &CardGridView::cameraTileDoubleClicked, this, [this] {
    loadCamera();
    if (stage_.draftDiffersFromLive() && activate_) activate_();
  });
  connect(grid_, &CardGridView::tileClicked, this, &LibraryView::loadCard);
  connect(grid_, &CardGridView::tileDoubleClicked, this, &LibraryView::activateCard);
  connect(grid_, &CardGridView::tileMenuRequested, this, &LibraryView::showTileMenu);
  connect(grid_, &CardGridView::pendingMenuRequested, this, &LibraryView::showPendingMenu);
  connect(&library_, &library::CardLibrary::cardsChanged, this, &LibraryView::cardsChanged);
  // The signal reports only later changes, so the first count is taken by hand. The filter is
  // still empty here, so the step of knownCount_ up from 0 clears nothing.
  cardsChanged();
  updateLook();
}

// Left to Qt, the grid would be deleted in ~QWidget, after the unique_ptr members are gone.
// Deleting a child also takes it off its parent's list, so it is not deleted twice.
LibraryView::~LibraryView() {
  // The grid paints from the model and the thumbnails: it goes before them.
  delete grid_;
}

// The widgets belong to the view and the returned layout to whoever adds it. Runs before grid_
// exists, so nothing in here may reach setTileWidth() past its early returns.
QLayout* LibraryView::makeHeader(QAction* saveUpNext) {
  auto* header = new QHBoxLayout;
  header->setSpacing(kHeaderSpacing);

  title_ = new QLabel(tr("Cards"), this);
  title_->setObjectName(QStringLiteral("cardsTitle"));
  title_->setFont(ui::headlineFont());
  count_ = new QLabel(this);
  count_->setObjectName(QStringLiteral("cardsCount"));

  smallGridIcon_ = new QLabel(this);
  largeGridIcon_ = new QLabel(this);
  slider_ = new QSlider(Qt::Horizontal, this);
  slider_->setObjectName(QStringLiteral("thumbnailSizeSlider"));
  // The range goes before the value: a new slider ends at 99 and would cut 140 down to that.
  slider_->setRange(static_cast<int>(kMinTileWidth), static_cast<int>(kMaxTileWidth));
  slider_->setPageStep(10);
  // Set before valueChanged is connected. With a stored width of 140.4 the slider takes 140, and
  // setTileWidth(140) would then use grid_ while it is still null.
  slider_->setValue(static_cast<int>(std::lround(tileWidth_)));
  slider_->setFixedWidth(kSliderWidth);
  slider_->setToolTip(tr("Thumbnail size"));
  slider_->setAccessibleName(tr("Thumbnail size"));
  connect(slider_, &QSlider::valueChanged, this, [this](int value) { setTileWidth(value); });

  save_ = new QPushButton(this);
  save_->setObjectName(QStringLiteral("saveUpNextButton"));
  ui::bindButton(save_, saveUpNext);

  filter_ = new QLineEdit(this);
  filter_->setObjectName(QStringLiteral("cardFilter"));
  filter_->setPlaceholderText(tr("Filter by caption"));
  filter_->setAccessibleName(tr("Filter cards by caption"));
  filter_->setClearButtonEnabled(true);
  ui::guardMnemonics(filter_);
  filter_->setMaximumWidth(kFilterWidth);
  connect(filter_, &QLineEdit::textChanged, this, [this](const QString& text) {
    // The model filters first, since showCounts() reads both the filter and the number of matches
    // from it.
    model_->setFilter(text);
    showCounts();
  });

  header->addWidget(title_, 0, Qt::AlignVCenter);
  header->addWidget(count_, 0, Qt::AlignVCenter);
  header->addSpacing(kHeaderSpacing);
  header->addWidget(filter_, 1, Qt::AlignVCenter);
  header->addStretch(0);
  header->addWidget(smallGridIcon_, 0, Qt::AlignVCenter);
  header->addWidget(slider_, 0, Qt::AlignVCenter);
  header->addWidget(largeGridIcon_, 0, Qt::AlignVCenter);
  header->addWidget(save_, 0, Qt::AlignVCenter);
  return header;
}

// Tiles and slider take whole numbers, while the member, the setting and the signal keep the exact
// width: 150.6 shows as 151 and is stored as 150.6. An unchanged width returns early, with no
// write and no signal.
void LibraryView::setTileWidth(double width) {
  if (!std::isfinite(width)) return;
  width = std::clamp(width, kMinTileWidth, kMaxTileWidth);
  if (width == tileWidth_) return;
  tileWidth_ = width;
  grid_->setTileWidth(static_cast<int>(std::lround(width)));
  {
    // Unblocked, the slider would report 151 for a width of 150.6, and the nested call would store
    // the rounded number over the exact one.
    const QSignalBlocker quiet(slider_);
    slider_->setValue(static_cast<int>(std::lround(width)));
  }
  Settings::shared().setValue(QString::fromLatin1(settings::kCardTileWidth), width);
  emit tileWidthChanged(width);
}

void LibraryView::loadCard(int row) {
  if (row < 0 || row >= model_->count()) return;
  // Copied out of the model first, so the content stays valid whatever setDraft() sets off.
  const render::CardContent content = model_->card(row).content;
  stage_.setDraft(content);
}

void LibraryView::loadCamera() {
  // The camera already Up Next keeps the caption typed over it.
  if (!stage_.draft().liveCamera) stage_.setDraft(render::liveCameraContent());
}

void LibraryView::activateCard(int row) {
  // Checked here as well as in loadCard(), which returns silently: otherwise a bad row could still
  // run activate_ for an older draft that differs from On Air.
  if (row < 0 || row >= model_->count()) return;
  loadCard(row);
  // Double-clicking the card that is already On Air leaves Up Next equal to it: nothing to do.
  if (stage_.draftDiffersFromLive() && activate_) activate_();
}

void LibraryView::showTileMenu(int row, const QPoint& globalPos) {
  if (row < 0 || row >= model_->count()) return;
  // A copy, because the menu runs its own event loop and rows can shift meanwhile. The library
  // actions use the card's id, and loading uses the content as it was when the menu opened.
  const library::Card card = model_->card(row);
  // Moves are in the library's order, whatever the filter shows.
  const qsizetype place = model_->libraryRow(row);
  const qsizetype count = model_->libraryCount();

  QMenu menu(this);
  const auto add = [&](const QString& text, bool enabled, std::function<void()> action) {
    QAction* item = menu.addAction(text);
    item->setEnabled(enabled);
    connect(item, &QAction::triggered, this, std::move(action));
  };
  add(tr("Load into Up Ne&xt"), true, [this, card] { stage_.setDraft(card.content); });
  // Replacing a card with Up Next follows the rule of saving it: no duplicate, never the camera.
  add(tr("Replace &with Up Next"), saveUpNext_->isEnabled(),
      [this, card] { library_.replaceContent(card.id, stage_.draft()); });
  menu.addSeparator();
  // With three cards, place 0 can only move later (1 < 3) and place 2 only earlier (3 < 3 fails).
  add(tr("Move &Earlier"), place > 0, [this, card] { library_.moveCard(card.id, -1); });
  add(tr("Mo&ve Later"), place + 1 < count, [this, card] { library_.moveCard(card.id, +1); });
  menu.addSeparator();
  add(tr("Dele&te Card"), true, [this, card] { library_.removeCard(card.id); });
  menu.exec(globalPos);
}

// Here row counts within the pending imports, not the saved cards. If row 0 finishes while the
// menu for row 1 is open, rowOf() finds that import at row 0; a negative answer means it is gone
// and nothing is cancelled.
void LibraryView::showPendingMenu(int row, const QPoint& globalPos) {
  library::PendingCards& pending = stage_.movieImports().pending();
  if (row < 0 || row >= pending.count()) return;
  const uint64_t id = pending.at(row).id;
  QMenu menu(this);
  QAction* cancel = menu.addAction(tr("&Cancel Import"));
  // The row may have gone (the import finished) while the menu was open: cancel by id.
  connect(cancel, &QAction::triggered, this, [&pending, id] {
    if (const qsizetype now = pending.rowOf(id); now >= 0) pending.requestCancel(now);
  });
  menu.exec(globalPos);
}

// A higher count than last time means a card was added, and the last card is taken to be the new
// one. Moving or removing cards leaves the filter alone. Clearing the filter runs its textChanged
// handler at once, so the model shows all cards before the counts are read below.
void LibraryView::cardsChanged() {
  const qsizetype count = model_->libraryCount();
  // A card just made that the filter hides would be made out of sight: show every card again.
  if (count > knownCount_ && !model_->filter().isEmpty() && !model_->matchesFilter(library_.cards().constLast().content))
    filter_->clear();
  // Stored after removals too: going from 5 cards to 4 and back to 5 counts as a new card.
  knownCount_ = count;
  showCounts();
  // A card whose picture failed may have been replaced by one that draws.
  thumbnails_->forgetFailures();
}

void LibraryView::showCounts() {
  const qsizetype total = model_->libraryCount();
  const qsizetype shown = model_->count();
  const bool filtering = !model_->filter().isEmpty();
  // With 12 cards and 3 matches this reads "3 of 12"; without a filter, "12".
  count_->setText(filtering ? tr("%1 of %2").arg(qlonglong{shown}).arg(qlonglong{total})
                            : QString::number(qlonglong{total}));
  count_->setVisible(total > 0);
  // Stays visible in an empty library while a filter is set, so that the user can still clear it.
  filter_->setVisible(total > 0 || filtering);
  // An empty library takes precedence over a filter without matches. With cards showing, the old
  // text can stay, as the label is hidden.
  if (total == 0) {
    empty_->setText(emptyText_);
  } else if (shown == 0) {
    empty_->setText(tr("No card's caption contains “%1”.").arg(model_->filter()));
  }
  empty_->setVisible(shown == 0);
  // The camera tile is always there.
  grid_->setVisible(true);
}

void LibraryView::updateLook() {
  // Derived from the view's palette, not the labels' own, which already hold the result of the
  // previous run.
  const QColor secondary = ui::secondaryTextColor(palette());
  for (QLabel* label : {count_, empty_}) {
    QPalette labelPalette = label->palette();
    labelPalette.setColor(QPalette::WindowText, secondary);
    label->setPalette(labelPalette);
  }
  const qreal ratio = devicePixelRatioF();
  // The tint is part of the pixmap, so the icons must be made again when the palette or the pixel
  // ratio changes.
  smallGridIcon_->setPixmap(ui::tintedPixmap(ui::IconName::gridSmall, secondary, kGridIconSize, ratio));
  largeGridIcon_->setPixmap(ui::tintedPixmap(ui::IconName::gridLarge, secondary, kGridIconSize, ratio));
}

void LibraryView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) updateLook();
}

void LibraryView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The screen, and with it the pixel ratio of the icons, is known for sure only now.
  updateLook();
}

}  // namespace tamberlo::shell
