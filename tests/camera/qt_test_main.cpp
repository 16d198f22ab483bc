// GoogleTest under a running Qt application, for tests that need the event loop (queued
// answers, timers, QSignalSpy::wait). Linked in place of gtest_main.
#include <QGuiApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  // Test discovery runs the program without CTest's environment, and there is no display.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
