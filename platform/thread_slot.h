// The engine library's one thread-local, kvf_thread_slot: what a thread
// needs of its own on the audio path, in 8 bytes.
//
// The engine library is loaded with dlopen. A thread-local of such a
// library lives, by default, in a block the C library makes for each thread
// at that thread's first touch of one, with a heap call: on a host's new
// audio thread (a pool of them, a thread made for an offline render) that
// is inside its first block. Initial-exec places the library's
// thread-locals in the static TLS room that the C library keeps for
// libraries loaded later; each new thread then has them from its start.
// That room is small, a little over 1.6 KB for all such libraries of a
// process (glibc 2.36), and a dlopen that finds no room left fails
// ("cannot allocate memory in static TLS block"). Every copy of the library
// a process loads (a host that scans or runs several builds, a proxy's
// private copy) takes its whole thread-local block from that room: this
// slot and libjpeg's 8 bytes, 16 bytes a copy, so that 105 copies load
// into a process where nothing else takes from it (a block of 65 bytes let
// 23 load). Keep it so: whatever else a thread keeps goes with the
// instance, the script state or the scope that uses it, or with the
// thread's id.
#pragma once

#include <cstdint>

#define KVF_THREAD_SLOT thread_local __attribute__((tls_model("initial-exec")))

struct KvfThreadSlot {
  // The generator state the thread draws from (platform/random15.h), and
  // the number of the source whose state it is (0: the thread's own).
  uint32_t randState;
  uint32_t randSource : 31;
  // Set while the thread does the engine's audio work (lua/lua_state.h).
  uint32_t audioWork : 1;
};
static_assert(sizeof(KvfThreadSlot) == 8, "the slot is one word");

inline KVF_THREAD_SLOT KvfThreadSlot kvf_thread_slot{1, 0, 0};
