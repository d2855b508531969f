// A shared library without LoadCallTable.
extern "C" __attribute__((visibility("default"))) int fakeYskaSomethingElse() { return 1; }
