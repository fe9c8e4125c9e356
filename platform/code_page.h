// How the system reads a file of bytes that has no byte-order mark: which
// bytes begin a two-byte character. A fact about the system (System::CodePage),
// used by whatever reads such a file as text.
#pragma once

#include <array>

namespace updater {

// Which bytes begin a two-byte character, which takes the next byte with it
// whatever that is (a line ending, a bracket, a blank), but for a NUL.
struct AnsiCodePage {
  std::array<bool, 256> LeadByte{};

  // Every byte a character of its own: a file read as bytes.
  static AnsiCodePage Bytes() { return AnsiCodePage{}; }
};

}  // namespace updater
