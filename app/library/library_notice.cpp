#include "app/library/library_notice.h"

#include <QStringList>

#include "app/library/card_library.h"

namespace tamberlo::library {

LibraryNotice::LibraryNotice(CardLibrary& library, QWidget* parent) : QLabel(parent), library_(library) {
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse);
  setAccessibleName(tr("Library notice"));
  setStyleSheet(QStringLiteral("QLabel { background: #fff3cd; color: #5c4400; border: 1px solid #e0b84c;"
                               " border-radius: 6px; padding: 6px 8px; }"));
  connect(&library_, &CardLibrary::saveProblemChanged, this, &LibraryNotice::refresh);
  refresh();
}

void LibraryNotice::refresh() {
  QStringList lines;
  // The start-up texts stay for the whole run: the window says each of them once. An unreadable
  // library.json already says that nothing is saved, so the save notice would only repeat it.
  for (const ui::Message& text : {library_.readProblem(), library_.setAsideNotice(),
                                  library_.readProblem().isEmpty() ? library_.saveProblem() : ui::Message()}) {
    if (!text.isEmpty()) lines << text.shown();
  }
  setText(lines.join(QLatin1Char('\n')));
  setHidden(lines.isEmpty());
}

}  // namespace tamberlo::library
