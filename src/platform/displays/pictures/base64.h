// Base64 (RFC 4648's standard alphabet, with padding), as the terminals'
// picture strings carry their bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace barchart::platform {

// The characters size bytes become.
constexpr std::size_t Base64Size(std::size_t size) { return (size + 2) / 3 * 4; }

// Writes size bytes from data at at, Base64Size(size) characters; returns
// the end of what it wrote. Nothing is allocated.
char* PutBase64(char* at, const std::uint8_t* data, std::size_t size);

// The same, as a string of its own.
std::string Base64(std::string_view bytes);

}  // namespace barchart::platform
