// KVF_THREAD_SLOT declares a thread-local of the engine library whose place
// each thread gets as it is made.
//
// The engine library is loaded with dlopen. A thread-local of such a
// library lives, by default, in a block the C library makes for each thread
// at that thread's first touch of one, with a heap call: on a host's new
// audio thread (a pool of them, a thread made for an offline render) that
// is inside its first block. Initial-exec places the library's
// thread-locals in the static TLS room that the C library keeps for
// libraries loaded later; each new thread then has them from its start.
// That room is small (a few hundred bytes for all such libraries of the
// process, and dlopen fails when it runs out): keep these few and small,
// and keep whatever is larger in the instance that uses it.
#pragma once

#define KVF_THREAD_SLOT thread_local __attribute__((tls_model("initial-exec")))
