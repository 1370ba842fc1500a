#include "platform/console/output/output_bytes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace barchart::platform {

OutputBytes::~OutputBytes() {
  if (data_ != inline_) std::free(data_);
}

bool OutputBytes::Reserve(std::size_t capacity) {
  if (capacity <= capacity_) return true;
  const bool own = data_ == inline_;
  void* grown = own ? std::malloc(capacity) : std::realloc(data_, capacity);
  if (grown == nullptr) return false;
  if (own) std::memcpy(grown, inline_, size_);
  data_ = static_cast<char*>(grown);
  capacity_ = capacity;
  return true;
}

bool OutputBytes::Append(std::string_view bytes) {
  if (bytes.size() > capacity_ - size_) {
    const std::size_t needed = size_ + bytes.size();
    if (needed < size_) return false;  // beyond any size
    // Doubling keeps a long picture's appends cheap; where memory is short,
    // exactly what is needed may still be there.
    if (!Reserve(std::max(needed, 2 * capacity_)) && !Reserve(needed)) return false;
  }
  if (!bytes.empty()) std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
  return true;
}

}  // namespace barchart::platform
