#include "platform/sizes.h"

#include <gtest/gtest.h>

namespace updater {
namespace {

// The size arithmetic at the width of a 32-bit program: a file of 4 GiB or
// more fits no size there, and no sum or rounding wraps.
TEST(Sizes, NothingWrapsAt32Bits) {
  using Size = uint32_t;
  constexpr uint64_t Max = 0xFFFFFFFFu;
  EXPECT_EQ(SizeFrom<Size>(Max), Size{0xFFFFFFFFu});
  EXPECT_EQ(SizeFrom<Size>(Max + 1), std::nullopt);
  EXPECT_EQ(SizeFrom<Size>(600ULL << 30), std::nullopt);
  EXPECT_EQ(SizeSum<Size>(0xFFFFFFFEu, 1), Size{0xFFFFFFFFu});
  EXPECT_EQ(SizeSum<Size>(0xFFFFFFFFu, 1), std::nullopt);
  EXPECT_EQ(SizeSum<Size>(0x80000000u, 0x80000000u), std::nullopt);
  EXPECT_EQ(RoundedUp<Size>(1, 2u << 20), Size{2u << 20});
  EXPECT_EQ(RoundedUp<Size>(2u << 20, 2u << 20), Size{2u << 20});
  EXPECT_EQ(RoundedUp<Size>(0xFFE00000u, 2u << 20), Size{0xFFE00000u});
  EXPECT_EQ(RoundedUp<Size>(0xFFE00001u, 2u << 20), std::nullopt);
}

}  // namespace
}  // namespace updater
