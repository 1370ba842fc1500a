// The display driver file "EGAVGA.DRV": plain data in this program's own
// format, never code. All numbers little-endian.
//
//   offset  size  field
//        0     8  magic "BCHTDRV" 1Ah
//        8     2  format version, 1
//       10     2  header length, 40
//       12     4  file length, checksum included
//       16     8  driver name "EGAVGA", padded with 00h
//       24     4  palette offset      28  4  palette length, 48 (16 x R, G, B)
//       32     4  font offset         36  4  font length, 2048 (256 x 8 rows)
//       40        the sections, each inside the file, before the checksum
//   len-4      4  CRC-32 (IEEE, crc32.h) of every byte before it
//
// A file is read only up to kMaxDriverFileSize bytes; a longer one is not a
// driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/graphics/font8x8.h"
#include "platform/graphics/framebuffer.h"

namespace barchart::platform {

inline constexpr std::size_t kMaxDriverFileSize = 16 * 1024;
inline constexpr char kDriverName[] = "EGAVGA";
inline constexpr char kDriverFileName[] = "EGAVGA.DRV";

struct DriverData {
  Palette palette{};
  Font font{};
};

// The bytes of a driver file holding palette and font.
std::vector<std::uint8_t> SerializeDriver(const Palette& palette, const Font& font);

// The palette and font of a well-formed driver file, or nothing.
std::optional<DriverData> ParseDriver(std::span<const std::uint8_t> bytes);

enum class DriverLoadResult {
  kOk,
  kMissing,  // cannot be opened for reading and writing, or not a regular file
  kInvalid,  // anything wrong with its contents, too long, or a read error
};

struct DriverLoad {
  DriverLoadResult result;
  DriverData data;  // meaningful for kOk only
};

// A driver file kept in a folder is opened for reading and writing; the
// installed one belongs to root, so it is opened for reading only.
enum class DriverOpenMode { kReadWrite, kReadOnly };

DriverLoad LoadDriverFile(const std::string& path, DriverOpenMode mode = DriverOpenMode::kReadWrite);

// The installed driver file, relative to the running executable:
// <folder of the executable>/../share/barchart/EGAVGA.DRV, or empty when
// the executable cannot be found.
std::string InstalledDriverPath();

struct DriverFileChoice {
  std::string path;
  DriverOpenMode mode;
};

// The driver file to load for `path`, the one in the folder InitGraph was
// given: that one whenever there is an entry of that name, whatever it is
// (one that is not a usable driver is not passed over), or when it cannot
// be told whether there is; only when there is no entry at all, the
// installed one.
DriverFileChoice ChooseDriverFile(const std::string& path);

}  // namespace barchart::platform
