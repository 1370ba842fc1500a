/*
 * Turns a palette and font into a driver file image and back, reads such a file from disk and
 * decides which path to read. SerializeDriver puts the sections back to back, while ParseDriver
 * follows the offsets in the header and takes any that Section accepts. ChooseDriverFile gives the
 * path and open mode for LoadDriverFile, which does the file reading and hands ParseDriver only
 * the bytes it got. The read buffer is one static array shared by all calls, so two loads must not
 * run at once.
 */
#include "platform/graphics/driver_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "platform/graphics/crc32.h"

namespace barchart::platform {
namespace {

constexpr std::array<std::uint8_t, 8> kMagic = {'B', 'C', 'H', 'T', 'D', 'R', 'V', 0x1A};
constexpr std::uint16_t kVersion = 1;
constexpr std::size_t kHeaderSize = 40;
constexpr std::size_t kNameSize = 8;
constexpr std::size_t kChecksumSize = 4;
constexpr std::size_t kPaletteSize = kColours * 3;
constexpr std::size_t kFontSize = 256 * kGlyphSize;

constexpr std::size_t kMagicAt = 0, kVersionAt = 8, kHeaderSizeAt = 10, kFileSizeAt = 12, kNameAt = 16, kPaletteAt = 24,
                      kFontAt = 32;

std::uint32_t Get16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t Get32(std::span<const std::uint8_t> b, std::size_t at) {
  // Each byte is widened to unsigned before its shift: as a plain int, a top byte of 80h or more
  // would not fit when shifted by 24.
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The section whose offset and length stand at `at`, if it has the expected
// length and lies between the header and the checksum.
std::optional<std::size_t> Section(std::span<const std::uint8_t> b, std::size_t at, std::size_t expected_size) {
  // Held in 64 bits so that the sum below cannot wrap: offset FFFFFFF0h plus 48 would come out as
  // 32 in 32 bits and pass the upper check.
  const std::uint64_t offset = Get32(b, at);
  const std::uint64_t size = Get32(b, at + 4);
  // The subtraction relies on ParseDriver having refused inputs shorter than header plus checksum.
  // In a file from SerializeDriver the font just fits: 88 + 2048 = 2136 = 2140 - 4.
  if (size != expected_size || offset < kHeaderSize || offset + size > b.size() - kChecksumSize) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(offset);
}

int OpenRetrying(const char* path, DriverOpenMode mode) {
  const int access = mode == DriverOpenMode::kReadWrite ? O_RDWR : O_RDONLY;
  int fd;
  do {
    // O_NONBLOCK keeps a FIFO opened for reading from waiting for a writer; the caller checks the
    // file type only after the open. O_NOCTTY stops a terminal from becoming the controlling one.
    fd = ::open(path, access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

std::vector<std::uint8_t> SerializeDriver(const Palette& palette, const Font& font) {
  const std::size_t palette_at = kHeaderSize;
  const std::size_t font_at = palette_at + kPaletteSize;
  // 40 + 48 + 2048 + 4 = 2140 bytes.
  const std::size_t size = font_at + kFontSize + kChecksumSize;
  // The zero fill also supplies the padding after the six letters of the name.
  std::vector<std::uint8_t> b(size, 0);
  std::memcpy(&b[kMagicAt], kMagic.data(), kMagic.size());
  Put16(b, kVersionAt, kVersion);
  Put16(b, kHeaderSizeAt, kHeaderSize);
  Put32(b, kFileSizeAt, static_cast<std::uint32_t>(size));
  std::memcpy(&b[kNameAt], kDriverName, std::strlen(kDriverName));
  Put32(b, kPaletteAt, static_cast<std::uint32_t>(palette_at));
  Put32(b, kPaletteAt + 4, kPaletteSize);
  Put32(b, kFontAt, static_cast<std::uint32_t>(font_at));
  Put32(b, kFontAt + 4, kFontSize);
  for (std::size_t i = 0; i < palette.size(); ++i) {
    b[palette_at + 3 * i] = palette[i].r;
    b[palette_at + 3 * i + 1] = palette[i].g;
    b[palette_at + 3 * i + 2] = palette[i].b;
  }
  for (std::size_t code = 0; code < font.size(); ++code) {
    std::memcpy(&b[font_at + code * kGlyphSize], font[code].data(), kGlyphSize);
  }
  // Must stay the last write, since the sum covers every byte before it.
  Put32(b, size - kChecksumSize, Crc32(std::span<const std::uint8_t>(b).first(size - kChecksumSize)));
  return b;
}

std::optional<DriverData> ParseDriver(std::span<const std::uint8_t> b) {
  // Comes first: the fixed header reads below and the subtraction in Section need at least these
  // 44 bytes.
  if (b.size() < kHeaderSize + kChecksumSize || b.size() > kMaxDriverFileSize) return std::nullopt;
  if (std::memcmp(&b[kMagicAt], kMagic.data(), kMagic.size()) != 0) return std::nullopt;
  if (Get16(b, kVersionAt) != kVersion || Get16(b, kHeaderSizeAt) != kHeaderSize) {
    return std::nullopt;
  }
  if (Get32(b, kFileSizeAt) != b.size()) return std::nullopt;
  // Zeroed and compared at full width, so the two padding bytes must be 00h as well.
  std::array<std::uint8_t, kNameSize> name{};
  std::memcpy(name.data(), kDriverName, std::strlen(kDriverName));
  if (std::memcmp(&b[kNameAt], name.data(), kNameSize) != 0) return std::nullopt;
  const auto palette_at = Section(b, kPaletteAt, kPaletteSize);
  const auto font_at = Section(b, kFontAt, kFontSize);
  if (!palette_at || !font_at) return std::nullopt;
  const std::size_t sum_at = b.size() - kChecksumSize;
  if (Get32(b, sum_at) != Crc32(b.first(sum_at))) return std::nullopt;

  DriverData data;
  for (std::size_t i = 0; i < data.palette.size(); ++i) {
    data.palette[i] = {b[*palette_at + 3 * i], b[*palette_at + 3 * i + 1], b[*palette_at + 3 * i + 2]};
  }
  for (std::size_t code = 0; code < data.font.size(); ++code) {
    std::memcpy(data.font[code].data(), &b[*font_at + code * kGlyphSize], kGlyphSize);
  }
  return data;
}

DriverLoad LoadDriverFile(const std::string& path, DriverOpenMode mode) {
  // An early return reports kMissing; once reading starts the default becomes kInvalid, so a read
  // error needs no code of its own.
  DriverLoad load{DriverLoadResult::kMissing, {}};
  const int fd = OpenRetrying(path.c_str(), mode);
  if (fd < 0) return load;
  struct stat st {};
  // Asks about the open descriptor, not the path, so the file checked is the file read even if the
  // path is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return load;
  }

  // One byte more than a driver can hold tells a file that is too long.
  // Off the stack: the program runs in a small stack (ulimit -s 16).
  static std::array<std::uint8_t, kMaxDriverFileSize + 1> buffer;
  std::size_t got = 0;
  load.result = DriverLoadResult::kInvalid;
  while (got < buffer.size()) {
    // A read may give fewer bytes than asked, so the loop runs until end of file or a full buffer.
    // A full one holds 16385 bytes, which ParseDriver refuses by size.
    const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return load;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);

  // Checked on our own copy: a file changed meanwhile can only fail the check.
  if (auto data = ParseDriver(std::span<const std::uint8_t>(buffer.data(), got))) {
    load.result = DriverLoadResult::kOk;
    load.data = *data;
  }
  return load;
}

std::string InstalledDriverPath() {
  std::string executable(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", executable.data(), executable.size());
  // readlink cuts a long path without an error and adds no terminator, so a result that fills the
  // buffer may be incomplete and counts as a failure.
  if (n <= 0 || static_cast<std::size_t>(n) >= executable.size()) return {};
  executable.resize(static_cast<std::size_t>(n));
  // The link names the file itself, every symbolic link resolved, so its
  // folder's parent is the installation prefix.
  const std::filesystem::path bin = std::filesystem::path(executable).parent_path();
  if (bin.empty() || bin.is_relative()) return {};
  // For an executable in /usr/bin this gives /usr/share/barchart/EGAVGA.DRV.
  return (bin / ".." / "share" / "barchart" / kDriverFileName).lexically_normal().string();
}

DriverFileChoice ChooseDriverFile(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a dangling symbolic link still counts as an entry and keeps
  // the caller's path.
  if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT) return {path, DriverOpenMode::kReadWrite};
  std::string installed = InstalledDriverPath();
  if (installed.empty()) return {path, DriverOpenMode::kReadWrite};
  return {std::move(installed), DriverOpenMode::kReadOnly};
}

}  // namespace barchart::platform
