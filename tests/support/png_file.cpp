/*
 * Builds a whole paletted PNG in memory and writes it to disk in one call. The picture's palette
 * becomes PLTE, its rows are packed with zlib into a single IDAT, and PutChunk frames each part. A
 * failed compression returns before the file is opened, so an existing file is then left as it
 * was.
 */
#include "png_file.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace barchart::test {
namespace {

void PutU32(std::string& s, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s += char((v >> shift) & 0xFF);
}

// The length counts the data alone, while the CRC covers type and data, so those two are joined
// first.
void PutChunk(std::string& png, const char* type, const std::string& data) {
  PutU32(png, static_cast<std::uint32_t>(data.size()));
  std::string typed = std::string(type, 4) + data;
  png += typed;
  PutU32(png, static_cast<std::uint32_t>(
                  crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

}  // namespace

bool WritePng(const std::string& path, const platform::Framebuffer& picture, const platform::Palette& palette) {
  using platform::kScreenHeight;
  using platform::kScreenWidth;
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  PutU32(header, kScreenWidth);
  PutU32(header, kScreenHeight);
  header += std::string("\x08\x03\x00\x00\x00", 5);  // 8 bits, paletted, deflate, no filter, no interlace
  PutChunk(png, "IHDR", header);
  std::string colours;
  for (const platform::Rgb& c : palette) {
    colours += char(c.r);
    colours += char(c.g);
    colours += char(c.b);
  }
  PutChunk(png, "PLTE", colours);
  std::vector<std::uint8_t> raw;
  raw.reserve(static_cast<std::size_t>(kScreenWidth + 1) * kScreenHeight);
  for (int y = 0; y < kScreenHeight; ++y) {
    // Filter type 0 leads each row, which is why raw holds kScreenWidth + 1 bytes per row.
    raw.push_back(0);
    raw.insert(raw.end(), picture.Row(y), picture.Row(y) + kScreenWidth);
  }
  // An upper bound at first; compress2 replaces it with the bytes used, and packed is cut to that.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK)
    return false;
  packed.resize(size);
  PutChunk(png, "IDAT", packed);
  PutChunk(png, "IEND", "");
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!f) return false;
  return std::fwrite(png.data(), 1, png.size(), f.get()) == png.size();
}

}  // namespace barchart::test
