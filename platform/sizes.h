// Size arithmetic that never wraps. A file's size is 64 bits on every
// system; the memory that holds it is 32 bits wide in a 32-bit program. Each
// helper answers nothing where the result does not fit in Size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>

namespace updater {

// The most one read, write or kernel copy is asked to move at once: within
// what every system's calls take (a DWORD, an ssize_t), and no less than
// what Linux moves in one call anyway.
inline constexpr size_t LargestTransfer = size_t{1} << 30;

// What a read into a buffer on the stack takes at a time (64 KiB): few calls,
// and well within any thread's stack.
inline constexpr size_t StackPiece = size_t{1} << 16;

template <typename Size>
constexpr std::optional<Size> SizeFrom(uint64_t Count) {
  if (Count > static_cast<std::make_unsigned_t<Size>>(std::numeric_limits<Size>::max()))
    return std::nullopt;
  return static_cast<Size>(Count);
}

template <typename Size>
constexpr std::optional<Size> SizeSum(Size A, Size B) {
  if (A > std::numeric_limits<Size>::max() - B) return std::nullopt;
  return static_cast<Size>(A + B);
}

// Count rounded up to a whole number of Units (Unit > 0).
template <typename Size>
constexpr std::optional<Size> RoundedUp(Size Count, Size Unit) {
  const std::optional<Size> Sum = SizeSum<Size>(Count, static_cast<Size>(Unit - 1));
  if (!Sum) return std::nullopt;
  return static_cast<Size>(*Sum / Unit * Unit);
}

}  // namespace updater
