#pragma once

#include <QApplication>

namespace ravelin::test_support {

// The tests' one QApplication, made on first use on the thread that asks
// (the test's main thread, which is then the GUI thread), with Qt's
// offscreen platform whatever display the machine has, at scale 1 (or the
// test program's RAVELIN_TEST_SCALE_FACTOR), and
// Qt's runtime folder in the build folder. It lives until the process ends.
inline QApplication& TestApplication() {
  static QApplication* application = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_RUNTIME_DIR", RAVELIN_TEST_RUNTIME_DIR);
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
#ifdef RAVELIN_TEST_SCALE_FACTOR
    qputenv("QT_SCALE_FACTOR", RAVELIN_TEST_SCALE_FACTOR);
#else
    qunsetenv("QT_SCALE_FACTOR");
#endif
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
