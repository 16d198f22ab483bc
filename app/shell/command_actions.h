// The window's commands as QActions, the one way the window runs a command: its menus, its
// keyboard and its buttons (each button is bound to its action, ui::bindButton). Choose Picture or
// Movie…, Clear Image (or Clear Loop), Save Up Next as Card, Cut (Ctrl+Return), Fade
// (Ctrl+Shift+Return), Grab Still, Record Loop, Connect (or Disconnect), Me in the Corner (Ctrl+M)
// with its corners and sizes, the camera tile (Ctrl+0), the first nine saved cards (Ctrl+1…9) and
// cancelling the movie being converted (Escape on the import line). Each runs through the command
// layer, is enabled exactly when the layer allows it, and says in its tooltip why not when it is
// disabled. The actions hold every command's words and tooltip, so a menu entry, its key and its
// button never disagree.
//
// Main thread only. `commands` must outlive the actions.
#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <functional>
#include <map>

#include "app/model/commands.h"

class QAction;
class QActionGroup;
class QWidget;

namespace tamberlo::shell {

class CommandActions : public QObject, public model::CommandActionSource {
  Q_OBJECT
 public:
  // `chooseImage` asks for a file (a dialog over the window); `loopSeconds` is the length the
  // capture row has chosen. The shortcuts work anywhere in `window`, to which the actions are
  // added.
  CommandActions(model::Commands& commands, std::function<void()> chooseImage, std::function<int()> loopSeconds,
                 QWidget* window);

  QAction* action(model::Command command) const override { return actions_.at(command); }
  // The saved card `number`'s key (1 to 9).
  QAction* cardAction(int number) const { return cards_.at(size_t(number - 1)); }
  // The inset's corners and sizes, one checked each, in the order of render::kInsetCorners and
  // render::kInsetSizes.
  QList<QAction*> insetCorners() const override;
  QList<QAction*> insetSizes() const override;

  // Words, enabled states and tooltips from the layer, as they are now.
  void refresh();

 private:
  QAction* make(model::Command command, std::function<void()> run);

  model::Commands& commands_;
  std::function<int()> loopSeconds_;
  std::map<model::Command, QAction*> actions_;
  std::array<QAction*, model::Commands::kNumberedCards> cards_{};
  QActionGroup* corners_;
  QActionGroup* sizes_;
};

}  // namespace tamberlo::shell
