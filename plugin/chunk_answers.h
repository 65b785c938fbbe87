// The state chunks effGetChunk hands to the host's threads. A host reads the
// data after the call returns, and an answer stays valid until the same
// thread asks the same plug-in again, however many other threads ask
// meanwhile: each thread keeps its own answers, one per plug-in it asked,
// until it asks that plug-in again, until it ends, or until the plug-in
// closes. The memory held is one answer per plug-in for each live thread
// that saved; a thread's end gives its answers back. A thread may save at
// any point of its life, after its thread-exit cleanup too (a destructor of
// a thread_local or pthread key of the host's, an atexit handler or global
// object at the process's exit): what it saves after the end of its last
// cleanup round stays until the plug-in closes, one answer per plug-in.
//
// Not for the audio thread: every call takes the answers' lock, and a
// thread's first answer for a plug-in allocates.
#pragma once

#include <cstddef>
#include <string>

namespace chunk_answers {

// Keeps `text` as the calling thread's answer for `owner`, freeing the
// answer it had for it before, and returns the kept text's data.
char* keep(const void* owner, std::string&& text);
// Frees the answers for `owner` of every thread (the plug-in's close).
void release(const void* owner);
// The answers for `owner` that threads hold now.
size_t held(const void* owner);

}  // namespace chunk_answers
