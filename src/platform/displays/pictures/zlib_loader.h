// zlib, loaded by the runs that compress a picture: other runs start
// without it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace barchart::platform {

// zlib's deflate at its best compression, with the memory it works in taken
// once by Reserve and kept for every later Compress.
class Deflater {
 public:
  Deflater() = default;
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Loads zlib and takes its working memory; false when zlib cannot be
  // loaded or the memory cannot be had (Compress then always fails).
  bool Reserve();
  // The zlib stream of data written to out; its size (never more than
  // capacity), or 0 when it does not fit in capacity bytes, there is no zlib
  // or zlib's answer does not add up.
  std::size_t Compress(const std::uint8_t* data, std::size_t size, std::uint8_t* out, std::size_t capacity);

 private:
  struct Stream;
  Stream* stream_ = nullptr;
};

}  // namespace barchart::platform
