// Writing a file that another process may have mapped.
//
// A file that a running process has loaded as a library must never be
// truncated or rewritten in place: its pages are the other process's running
// code. These helpers write a new file in the same folder and rename it over
// the old one, so a process that holds the old file keeps its own copy of it.
#pragma once

#include <cstddef>
#include <filesystem>

// Replaces (or creates) the file with these bytes. False when the new file
// cannot be written or renamed into place; the old file is then untouched.
bool write_file_replacing(const std::filesystem::path& path, const void* data, size_t size);

// Replaces (or creates) `to` with a copy of the file `from`. False when
// `from` cannot be read or the copy cannot be put in place.
bool copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to);
