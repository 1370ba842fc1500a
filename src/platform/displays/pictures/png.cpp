// The PNG writer. The file is the signature, IHDR, a 16-entry PLTE, one IDAT
// and IEND. Every row has filter type 0 (none): a chart is long runs of one
// colour and rows repeated from the row above, which deflate's matches take
// whole; the other filters only break those runs up (measured: the worked
// example compresses to 522 bytes unfiltered, 777 and more filtered).
#include "platform/displays/pictures/png.h"

#include <cassert>
#include <cstring>
#include <new>

#include "platform/graphics/crc32.h"

namespace barchart::platform {
namespace {

constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kChunkFrame = 12;  // length, type, CRC
constexpr std::size_t kHeaderData = 13;
constexpr std::size_t kPaletteData = 3 * kColours;
// Everything of the file around the IDAT chunk's data.
constexpr std::size_t kFileFrame =
    sizeof kSignature + (kChunkFrame + kHeaderData) + (kChunkFrame + kPaletteData) + kChunkFrame + kChunkFrame;
constexpr std::size_t kIdatDataAt = sizeof kSignature + (kChunkFrame + kHeaderData) + (kChunkFrame + kPaletteData) + 8;

// Stored deflate blocks: a zlib header, blocks of at most 65535 bytes with
// a 5-byte head each, the Adler-32.
constexpr std::size_t kStoredBlock = 65535;
std::size_t StoredSize(std::size_t size) { return 2 + (size + kStoredBlock - 1) / kStoredBlock * 5 + size + 4; }

std::uint32_t Adler32(const std::uint8_t* data, std::size_t size) {
  constexpr std::uint32_t kBase = 65521;
  constexpr std::size_t kRun = 5552;  // the most bytes before the sums can overflow 32 bits
  std::uint32_t a = 1, b = 0;
  while (size > 0) {
    const std::size_t n = size < kRun ? size : kRun;
    for (std::size_t i = 0; i < n; ++i) {
      a += data[i];
      b += a;
    }
    a %= kBase;
    b %= kBase;
    data += n;
    size -= n;
  }
  return (b << 16) | a;
}

std::uint8_t* PutU32(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v >> 24);
  at[1] = static_cast<std::uint8_t>(v >> 16);
  at[2] = static_cast<std::uint8_t>(v >> 8);
  at[3] = static_cast<std::uint8_t>(v);
  return at + 4;
}

// The zlib stream of size bytes in stored blocks; gives its end.
std::uint8_t* PutStored(std::uint8_t* at, const std::uint8_t* data, std::size_t size) {
  *at++ = 0x78;  // deflate, 32 KiB window
  *at++ = 0x01;  // no dictionary, fastest: the header's check bits make 0x7801 a multiple of 31
  std::size_t left = size;
  do {
    const std::size_t n = left < kStoredBlock ? left : kStoredBlock;
    *at++ = n == left ? 1 : 0;  // BFINAL on the last, BTYPE 00
    *at++ = static_cast<std::uint8_t>(n);
    *at++ = static_cast<std::uint8_t>(n >> 8);
    *at++ = static_cast<std::uint8_t>(~n);
    *at++ = static_cast<std::uint8_t>(~n >> 8);
    std::memcpy(at, data, n);
    at += n;
    data += n;
    left -= n;
  } while (left > 0);
  return PutU32(at, Adler32(data - size, size));
}

// A chunk whose data of size bytes stands after its length and type: its
// length, type and CRC (over its type and data) put in; gives its end.
std::uint8_t* PutChunk(std::uint8_t* at, const char (&type)[5], std::size_t size) {
  PutU32(at, static_cast<std::uint32_t>(size));
  std::memcpy(at + 4, type, 4);
  return PutU32(at + 8 + size, Crc32({at + 4, 4 + size}));
}

std::uint8_t* PutHeader(std::uint8_t* at, int width, int height) {
  std::uint8_t* data = PutU32(at + 8, static_cast<std::uint32_t>(width));
  data = PutU32(data, static_cast<std::uint32_t>(height));
  *data++ = 4;  // bits a pixel
  *data++ = 3;  // colour type: palette
  *data++ = 0;  // deflate
  *data++ = 0;  // adaptive filtering (here always type 0)
  *data = 0;    // not interlaced
  return PutChunk(at, "IHDR", kHeaderData);
}

std::uint8_t* PutPalette(std::uint8_t* at, const Palette& palette) {
  std::uint8_t* data = at + 8;
  for (const Rgb& c : palette) {
    *data++ = c.r;
    *data++ = c.g;
    *data++ = c.b;
  }
  return PutChunk(at, "PLTE", kPaletteData);
}

}  // namespace

bool PngWriter::Reserve(int width, int height) {
  assert(width > 0 && height > 0);
  const std::size_t rows = static_cast<std::size_t>(height) * (1 + (static_cast<std::size_t>(width) + 1) / 2);
  deflate_ = compression_ == PngCompression::kBest && deflater_.Reserve();
  // Room for the rows stored: zlib's stream goes there too, and where it
  // would be longer, the rows are stored instead. No size is taken from
  // zlib, so none can be out of bounds.
  const std::size_t data = StoredSize(rows);
  if (rows > rows_capacity_) {
    rows_.reset(new (std::nothrow) std::uint8_t[rows]);
    rows_capacity_ = rows_ ? rows : 0;
  }
  if (kFileFrame + data > file_capacity_) {
    file_.reset(new (std::nothrow) std::uint8_t[kFileFrame + data]);
    file_capacity_ = file_ ? kFileFrame + data : 0;
  }
  if (!rows_ || !file_) return false;
  width_ = width;
  height_ = height;
  return true;
}

std::size_t PngWriter::PackRows(const IndexedPicture& picture) {
  std::uint8_t* row = rows_.get();
  for (int y = 0; y < picture.height; ++y) {
    const std::uint8_t* in = picture.pixels + static_cast<std::size_t>(y) * picture.stride;
    *row++ = 0;  // filter type: none
    int x = 0;
    for (; x + 1 < picture.width; x += 2) *row++ = static_cast<std::uint8_t>((in[x] & 0x0F) << 4 | (in[x + 1] & 0x0F));
    if (x < picture.width) *row++ = static_cast<std::uint8_t>((in[x] & 0x0F) << 4);
  }
  return static_cast<std::size_t>(row - rows_.get());
}

std::size_t PngWriter::PutImageData(std::uint8_t* at, std::size_t rows_size) {
  const std::size_t room = file_capacity_ - kFileFrame;
  const std::size_t packed = deflate_ ? deflater_.Compress(rows_.get(), rows_size, at, room) : 0;
  if (packed != 0) return packed;
  assert(StoredSize(rows_size) <= room);
  return static_cast<std::size_t>(PutStored(at, rows_.get(), rows_size) - at);
}

std::span<const std::uint8_t> PngWriter::Write(const IndexedPicture& picture, const Palette& palette) {
  if (picture.width <= 0 || picture.height <= 0 || picture.width > width_ || picture.height > height_) return {};
  // Wider pictures take more bytes a row than reserved, even when lower.
  const std::size_t row_bytes = 1 + (static_cast<std::size_t>(picture.width) + 1) / 2;
  const std::size_t rows_size = row_bytes * static_cast<std::size_t>(picture.height);
  if (rows_size > rows_capacity_) return {};
  const std::size_t packed_rows = PackRows(picture);
  assert(packed_rows == rows_size);

  std::uint8_t* const file = file_.get();
  std::memcpy(file, kSignature, sizeof kSignature);
  std::uint8_t* at = PutHeader(file + sizeof kSignature, picture.width, picture.height);
  at = PutPalette(at, palette);
  assert(at + 8 == file + kIdatDataAt);
  at = PutChunk(at, "IDAT", PutImageData(at + 8, packed_rows));
  at = PutChunk(at, "IEND", 0);
  return {file, static_cast<std::size_t>(at - file)};
}

}  // namespace barchart::platform
