#include "platform/file_replace.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A name beside the target that no other writer uses at the same time.
std::filesystem::path temporary_beside(const std::filesystem::path& path) {
  static std::atomic<int> counter{0};
  std::filesystem::path temporary = path;
  temporary += ".new-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
  return temporary;
}

bool failed(std::string* error, const char* what, const std::filesystem::path& path, int code) {
  if (error) *error = std::string(what) + " " + path.string() + ": " + std::strerror(code);
  return false;
}

// Writes every byte, through short writes and interrupted ones.
bool write_all(int fd, const char* data, size_t size, int* code) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      *code = errno;
      return false;
    }
    if (n == 0) {
      *code = EIO;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool write_file_replacing(const std::filesystem::path& path, const void* data, size_t size,
                          std::string* error) {
  const std::filesystem::path temporary = temporary_beside(path);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return failed(error, "cannot write", temporary, errno);
  int code = 0;
  // The bytes, then the flush to the disk (where a full disk that took the
  // writes into the cache says so), then the close: any failure of the three
  // keeps the old file.
  bool ok = write_all(fd, static_cast<const char*>(data), size, &code);
  const char* what = "cannot write";
  std::filesystem::path subject = temporary;
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    code = errno;
    what = "cannot flush";
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    code = errno;
    what = "cannot close";
  }
  if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    code = errno;
    what = "cannot put in place";
    subject = path;
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    return failed(error, what, subject, code);
  }
  return true;
}

bool copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return false;
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return false;
  return write_file_replacing(to, bytes.data(), bytes.size());
}
