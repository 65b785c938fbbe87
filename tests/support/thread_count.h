// The threads of this process, as the system lists them.
#pragma once

#include <dirent.h>

namespace kvf_test {

inline int threadCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    closedir(dir);
  }
  return count;
}

}  // namespace kvf_test
