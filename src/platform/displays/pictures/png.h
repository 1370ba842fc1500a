// PNG files of indexed pictures: 4 bits a pixel, colour type 3, a palette of
// 16 colours. What the kitty display sends, and what the README's picture is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/displays/pictures/zlib_loader.h"
#include "platform/graphics/framebuffer.h"

namespace barchart::platform {

// A picture of colour indices 0 to 15, row after row.
struct IndexedPicture {
  const std::uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  std::size_t stride = 0;  // bytes from the start of one row to the next
};

inline IndexedPicture WholePicture(const Framebuffer& picture) {
  return {picture.Data(), kScreenWidth, kScreenHeight, kScreenWidth};
}

enum class PngCompression {
  kBest,    // zlib's best where it can be loaded, else stored
  kStored,  // stored blocks: no zlib needed, the pixels as they are
};

class PngWriter {
 public:
  explicit PngWriter(PngCompression compression = PngCompression::kBest) : compression_(compression) {}

  // Takes every buffer that writing a picture of up to width x height
  // pixels needs (zlib's working memory too, where zlib is used); false when
  // the memory cannot be had. Write then needs no more.
  bool Reserve(int width, int height);
  // The most bytes a file of the reserved size can take.
  std::size_t Capacity() const { return file_capacity_; }
  // The picture as a PNG file, valid until the next Write; empty when it is
  // larger than reserved. Compressed by zlib where it could be loaded,
  // else in stored blocks: the same picture, only larger.
  std::span<const std::uint8_t> Write(const IndexedPicture& picture, const Palette& palette);

 private:
  // The picture's rows into rows_, each with its filter byte; their size.
  std::size_t PackRows(const IndexedPicture& picture);
  // The zlib stream of the rows at `at`, compressed or stored; its size.
  std::size_t PutImageData(std::uint8_t* at, std::size_t rows_size);

  PngCompression compression_;
  bool deflate_ = false;  // zlib compresses
  Deflater deflater_;
  int width_ = 0;
  int height_ = 0;
  std::unique_ptr<std::uint8_t[]> rows_;  // each row: its filter byte, then two pixels a byte
  std::size_t rows_capacity_ = 0;
  std::unique_ptr<std::uint8_t[]> file_;
  std::size_t file_capacity_ = 0;
};

}  // namespace barchart::platform
