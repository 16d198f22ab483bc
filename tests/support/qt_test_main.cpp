// GoogleTest under a running Qt application with the window's style, for tests that need the
// event loop (queued answers, timers, QSignalSpy::wait), fonts and text layout, or widgets.
// Defines main, so the gtest_main archive that every test links is not used.
#include <QApplication>

#include <gtest/gtest.h>

#include "platform/ui/style.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Test discovery runs the program without CTest's environment, and there is no display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  tamberlo::ui::applyApplicationStyle(app);
  return RUN_ALL_TESTS();
}
