#include "ui/window/test_application.h"

// Fontconfig, which Qt's text drawing loads, keeps a little memory of its
// own for the life of the process that it never hands back; the leak check
// of the sanitizer builds leaves it out.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
