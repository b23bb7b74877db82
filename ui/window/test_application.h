#pragma once

#include <QApplication>

namespace ravelin::test_support {

// The tests' one QApplication, made on first use on the thread that asks
// (the test's main thread, which is then the GUI thread), with Qt's
// offscreen platform unless the environment names another. It lives until
// the process ends.
inline QApplication& TestApplication() {
  static QApplication* application = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "window_test";
    static char* argv[] = {name, nullptr};
    auto* made = new QApplication(argc, argv);
    // The tests' windows come and go; none of them ends the application.
    made->setQuitOnLastWindowClosed(false);
    return made;
  }();
  return *application;
}

}  // namespace ravelin::test_support
