/*
 * Turns bytes into Base64 text, three bytes into four characters at a time. Base64 sizes its
 * string first, and PutBase64 fills it in place.
 */
#include "platform/displays/pictures/base64.h"

namespace barchart::platform {
namespace {

constexpr char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

char* PutBase64(char* at, const std::uint8_t* data, std::size_t size) {
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    *at++ = kBase64Digits[(v >> 18) & 63];
    *at++ = kBase64Digits[(v >> 12) & 63];
    *at++ = kBase64Digits[(v >> 6) & 63];
    *at++ = kBase64Digits[v & 63];
  }
  // One byte left over gives two digits and two padding signs, two bytes give three and one.
  // Missing bits count as zero: the byte 0x4D becomes TQ==.
  if (i < size) {
    std::uint32_t v = std::uint32_t{data[i]} << 16;
    if (i + 1 < size) v |= std::uint32_t{data[i + 1]} << 8;
    *at++ = kBase64Digits[(v >> 18) & 63];
    *at++ = kBase64Digits[(v >> 12) & 63];
    *at++ = i + 1 < size ? kBase64Digits[(v >> 6) & 63] : '=';
    *at++ = '=';
  }
  return at;
}

std::string Base64(std::string_view bytes) {
  // PutBase64 checks no bounds, so the size must be right beforehand: 4 bytes need 8 characters.
  std::string text(Base64Size(bytes.size()), '\0');
  PutBase64(text.data(), reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return text;
}

}  // namespace barchart::platform
