#include "modules/classes/class_module_adapter.h"

#include <cmath>

void* class_module_alloc(std::size_t size, std::size_t alignment) {
  void* block;
  if (alignment <= alignof(std::max_align_t)) {
    block = std::malloc(size);
  } else {
    // aligned_alloc wants a size that is a multiple of the alignment; its
    // blocks are released with free() like the others.
    block = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  }
  if (block)
    std::memset(block, 0, size);
  return block;
}

void class_module_read_line_head(std::istream& in, unsigned int& sampleRate) {
  double rate = 0.0;
  if (in >> rate) {
    if (std::isfinite(rate) && rate >= 1.0 && rate <= 4294967295.0)
      sampleRate = static_cast<unsigned int>(rate);
  }
  int blockSize = 0;
  in >> blockSize; // read and dropped
}

std::string class_module_read_name(std::istream& in) {
  std::string name;
  if (!(in >> name))
    name.clear();
  return name;
}

