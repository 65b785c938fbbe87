// Writing a file that another process may have mapped or be reading.
//
// A file that a running process has loaded as a library must never be
// truncated or rewritten in place: its pages are the other process's running
// code. A file that another program reads (a player's sound, an index of
// them) must never be seen half written, nor lost when the disk is full.
// These helpers write a new file in the same folder, flush it to the disk and
// only then rename it over the old one, so a process that holds the old file
// keeps its own copy of it, and a write that fails leaves the old file as it
// was.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

// Replaces (or creates) the file with these bytes. False when the new file
// cannot be written whole, flushed, closed or renamed into place (a full
// disk, a file too large for the process's limit, a folder without room or
// rights); the old file is then untouched, the new one removed, and `error`
// (when given) says what failed and why.
bool write_file_replacing(const std::filesystem::path& path, const void* data, size_t size,
                          std::string* error = nullptr);

// Replaces (or creates) `to` with a copy of the file `from`. False when
// `from` cannot be read or the copy cannot be put in place.
bool copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to);
