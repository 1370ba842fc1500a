// The bytes on their way to the terminal: the buffer they are collected in.
#pragma once

#include <cstddef>
#include <string_view>

namespace barchart::platform {

// A growing byte buffer whose memory comes from malloc, so that running out
// of it is a value, never an exception: a caller that cannot grow it writes
// out what it holds and carries on. Its first kInline bytes are its own, so
// that text, echo and the queries need no memory from the heap at all.
class OutputBytes {
 public:
  static constexpr std::size_t kInline = 512;

  OutputBytes() = default;
  ~OutputBytes();
  OutputBytes(const OutputBytes&) = delete;
  OutputBytes& operator=(const OutputBytes&) = delete;

  // Room for at least capacity bytes; false when there is no memory for it.
  bool Reserve(std::size_t capacity);
  // Appends bytes; false, with nothing appended, when they do not fit and
  // there is no memory for more.
  bool Append(std::string_view bytes);
  void Clear() { size_ = 0; }
  std::string_view View() const { return {data_, size_}; }
  std::size_t size() const { return size_; }

 private:
  char inline_[kInline];
  char* data_ = inline_;
  std::size_t size_ = 0;
  std::size_t capacity_ = kInline;
};

}  // namespace barchart::platform
