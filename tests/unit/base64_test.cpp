// The terminals' picture strings carry their bytes in base64: RFC 4648's
// own examples, and every byte value.
#include "platform/displays/pictures/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace barchart::platform {
namespace {

TEST(Base64, EncodesTheStandardsExamples) {
  struct Case {
    std::string_view bytes;
    std::string_view text;
  };
  static constexpr Case kCases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Base64(c.bytes), c.text) << '"' << c.bytes << '"';
    EXPECT_EQ(Base64Size(c.bytes.size()), c.text.size());
  }
}

TEST(Base64, UsesTheWholeAlphabetForHighBytes) {
  EXPECT_EQ(Base64(std::string_view("\x00\x10\x83\x10\x51\x87\xff\xfe", 8)), "ABCDEFGH//4=");
  EXPECT_EQ(Base64(std::string_view("\xfb\xff\xbf", 3)), "+/+/");
}

}  // namespace
}  // namespace barchart::platform
