// The console's output bytes: the buffer that never throws.
#include "platform/console/output/output_bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace barchart::platform {
namespace {

TEST(OutputBytes, KeepsEveryByteInOrderPastItsOwnRoom) {
  OutputBytes out;
  std::string expected;
  for (int i = 0; i < 5000; ++i) {
    const std::string piece = std::to_string(i) + ",";
    ASSERT_TRUE(out.Append(piece));
    expected += piece;
  }
  EXPECT_EQ(out.View(), expected);
  out.Clear();
  EXPECT_EQ(out.size(), 0u);
  ASSERT_TRUE(out.Append("after"));
  EXPECT_EQ(out.View(), "after");
}

}  // namespace
}  // namespace barchart::platform
