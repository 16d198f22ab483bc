// The window's commands as QActions, for its menus and its keyboard: Choose Picture or Movie…, Clear Image
// (or Clear Loop), Save Up Next as Card, Cut (Ctrl+Return), Fade (Ctrl+Shift+Return), Grab Still,
// Record Loop, Connect (or Disconnect) and Me in the Corner (Ctrl+M) with its corners and sizes. Each runs through the command layer, is enabled
// exactly when the layer allows it, and says in its tooltip why not when it is disabled. The
// buttons of the window show the same rules, so a menu entry and its button never disagree.
//
// Main thread only. `commands` must outlive the actions.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <map>

#include "app/stage/commands.h"

class QAction;
class QActionGroup;
class QWidget;

namespace tamberlo::shell {

class CommandActions : public QObject {
  Q_OBJECT
 public:
  // `chooseImage` asks for a file (a dialog over the window); `loopSeconds` is the length the
  // capture row has chosen. The shortcuts work anywhere in `window`, to which the actions are
  // added.
  CommandActions(stage::Commands& commands, std::function<void()> chooseImage, std::function<int()> loopSeconds,
                 QWidget* window);

  QAction* action(stage::Command command) const { return actions_.at(command); }
  // The inset's corners and sizes, one checked each, in the order of stage::kInsetCorners and
  // stage::kInsetSizes.
  QList<QAction*> insetCorners() const;
  QList<QAction*> insetSizes() const;

 private:
  QAction* make(stage::Command command, std::function<void()> run);
  // Words, enabled states and tooltips from the layer, as they are now.
  void refresh();

  stage::Commands& commands_;
  std::function<int()> loopSeconds_;
  std::map<stage::Command, QAction*> actions_;
  QActionGroup* corners_;
  QActionGroup* sizes_;
};

}  // namespace tamberlo::shell
