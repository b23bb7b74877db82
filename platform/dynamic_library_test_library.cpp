// A shared library for the loader's tests.
extern "C" int RavelinTestAnswer() { return 42; }
