// The command layer and the window's actions around parts a test made itself, for a view that is
// tested on its own (the capture row over a recorder, the cards over a stage and a library): the
// view's buttons are bound to these actions as in the window, and the keys work in `window`.
//
// Main thread only. The parts given must outlive this; `window` owns the actions.
#pragma once

#include <QWidget>

#include <functional>

#include "app/camera/camera_feeder.h"
#include "app/shell/command_actions.h"
#include "app/model/commands.h"

namespace tamberlo::testing {

class StandaloneCommands {
 public:
  StandaloneCommands(stage::Stage& stage, library::CardLibrary& library, recording::LoopRecorder& recorder,
                     QWidget* window, std::function<void(int seconds)> record = {}, std::function<void()> grabStill = {},
                     std::function<int()> seconds = {})
      : commands_(stage, library, recorder, feeder_, std::move(record), std::move(grabStill)),
        actions_(new shell::CommandActions(commands_, {}, std::move(seconds), window)) {}

  model::Commands& commands() { return commands_; }
  // The feeder the Connect command connects and disconnects.
  camera::CameraFeeder& feeder() { return feeder_; }
  shell::CommandActions& actions() const { return *actions_; }

 private:
  camera::CameraFeeder feeder_;
  model::Commands commands_;
  shell::CommandActions* actions_;
};

}  // namespace tamberlo::testing
