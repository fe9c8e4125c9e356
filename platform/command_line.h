// Splitting a Windows command line into arguments, the way the programs of
// this family always have: blanks and control characters separate arguments,
// a double-quoted stretch keeps them, the quotes themselves are dropped, and a
// backslash is an ordinary character.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace updater {

// The arguments of CommandLine after the program name.
template <typename Char>
std::vector<std::basic_string<Char>> SplitCommandLine(std::basic_string_view<Char> CommandLine) {
  std::vector<std::basic_string<Char>> Arguments;
  size_t I = 0;
  const auto Separates = [](Char C) { return C > 0 && static_cast<unsigned>(C) <= ' '; };
  for (bool ProgramName = true;; ProgramName = false) {
    while (I < CommandLine.size() && Separates(CommandLine[I])) ++I;
    if (I >= CommandLine.size() || CommandLine[I] == 0) break;
    std::basic_string<Char> Argument;
    for (bool Quoted = false; I < CommandLine.size() && CommandLine[I] != 0; ++I) {
      const Char C = CommandLine[I];
      if (C == '"') {
        Quoted = !Quoted;
      } else if (Quoted || !Separates(C)) {
        Argument += C;
      } else {
        break;
      }
    }
    if (!ProgramName) Arguments.push_back(std::move(Argument));
  }
  return Arguments;
}

}  // namespace updater
