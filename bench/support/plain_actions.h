// Actions for a view that a benchmark builds on its own, without the window's command layer: one
// enabled QAction per command, with no rule behind it. A benchmark connects the ones it presses.
#pragma once

#include <QAction>
#include <QList>
#include <QObject>

#include <map>
#include <iterator>

#include "app/model/commands.h"
#include "app/render/camera_inset.h"

namespace tamberlo::bench {

class PlainActions final : public model::CommandActionSource {
 public:
  explicit PlainActions(QObject* owner) {
    for (model::Command command : model::kCommands) actions_[command] = new QAction(owner);
    for (size_t i = 0; i < std::size(render::kInsetCorners); ++i) corners_.append(new QAction(owner));
    for (size_t i = 0; i < std::size(render::kInsetSizes); ++i) sizes_.append(new QAction(owner));
  }
  QAction* action(model::Command command) const override { return actions_.at(command); }
  QList<QAction*> insetCorners() const override { return corners_; }
  QList<QAction*> insetSizes() const override { return sizes_; }

 private:
  std::map<model::Command, QAction*> actions_;
  QList<QAction*> corners_;
  QList<QAction*> sizes_;
};

}  // namespace tamberlo::bench
