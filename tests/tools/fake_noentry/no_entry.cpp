// A shared library that loads but is no plug-in: it exports no VSTPluginMain.
extern "C" __attribute__((visibility("default"))) int kvf_fake_noentry_answer() { return 42; }
