// A host program that saves the plug-in's state at every point of a
// thread's life, as hosts do at quit: from the destructors of a thread's
// pthread keys (one made before the library's first save, one after) and of
// a thread_local made before the thread's first save, all of which run after
// the thread's own thread-exit cleanup has begun; and on the main thread,
// which saved before, from an atexit handler and from a global object's
// destructor at the process's exit (the C library destroys the main
// thread's thread_locals before those run). The global object then closes
// the plug-in.
//
//   kvf_quitting_host LIBRARY
//
// One line per save: "<where> <bytes> <same|differs>", "same" when a second
// save there gave the same text; "closed" after the last. Exit status 0
// when every save gave a state, 2 otherwise; a plug-in that reads or writes
// freed memory at one of them crashes the process or, sanitized, ends it.
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/vst2/aeffect.h"

namespace {

intptr_t host_callback(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  switch (opcode) {
    case audioMasterVersion:
      return kVstVersion;
    case audioMasterGetSampleRate:
      return 44100;
    case audioMasterGetBlockSize:
      return 512;
    default:
      return 0;
  }
}

AEffect* effect = nullptr;
bool failed = false;

std::string chunk() {
  void* data = nullptr;
  const intptr_t size = effect->dispatcher(effect, effGetChunk, 0, 0, &data, 0.0f);
  return size > 0 && data ? std::string(static_cast<const char*>(data), static_cast<size_t>(size)) : std::string();
}

// Two saves in a row; the text is read after each call returns.
void save(const char* where) {
  const std::string first = chunk(), second = chunk();
  const bool state = first.rfind("Zelphar 2 state", 0) == 0;
  if (!state) failed = true;
  std::printf("%s %zu %s\n", where, state ? first.size() : 0, first == second ? "same" : "differs");
  std::fflush(stdout);
}

pthread_key_t key_before, key_after;

struct ThreadLocalSaver {
  ~ThreadLocalSaver() { save("thread_local"); }
};

// The host's object that autosaves and closes the plug-in as the process ends.
struct Session {
  ~Session() {
    if (!effect) return;
    save("global");
    effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    std::printf("closed\n");
    std::fflush(stdout);
    if (failed) _exit(2);
  }
} session;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
    return 2;
  }
  // A key of the host's made before the library saves anything.
  pthread_key_create(&key_before, [](void*) { save("key-before"); });
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  const auto entry = library ? reinterpret_cast<VstPluginMainProc>(dlsym(library, "VSTPluginMain")) : nullptr;
  effect = entry ? entry(host_callback) : nullptr;
  if (!effect) {
    std::printf("%s: no effect (%s)\n", argv[1], library ? "no entry" : dlerror());
    return 2;
  }
  effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
  effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, 44100.0f);
  effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);

  std::thread([] {
    thread_local ThreadLocalSaver saver;
    (void)&saver;
    pthread_setspecific(key_before, &saver);
    save("thread");
    pthread_key_create(&key_after, [](void*) { save("key-after"); });
    pthread_setspecific(key_after, &saver);
  }).join();

  save("main");
  std::atexit([] { save("atexit"); });
  return 0;
}
