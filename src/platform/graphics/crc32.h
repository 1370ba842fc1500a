// CRC-32 as IEEE 802.3, PNG and zlib define it (reflected, polynomial
// EDB88320h): the driver file's checksum and the PNG chunks' check.
#pragma once

#include <cstdint>
#include <span>

namespace barchart::platform {

std::uint32_t Crc32(std::span<const std::uint8_t> bytes);

}  // namespace barchart::platform
