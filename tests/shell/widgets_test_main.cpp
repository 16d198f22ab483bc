// GoogleTest main for tests of the window: a QApplication on the offscreen platform (no display
// needed), with the window's style.
#include <QApplication>

#include <gtest/gtest.h>

#include "platform/ui/style.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  tamberlo::ui::applyApplicationStyle(app);
  return RUN_ALL_TESTS();
}
