// What both systems' platforms make of the program's own name and command
// line: the notices' title, and the arguments split as the programs of this
// family always have. Header-only, for both systems' strings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/paths.h"

namespace updater {

// The program's title, as notices show it: the executable's file name up to
// its first dot, every character after the first in lower case
// ("C:\x\UPDATER.EXE" gives "Updater").
template <typename Lower>
NativeString AppTitle(const NativeString& ExecutablePath, Lower ToLower) {
  NativeString Name = ExecutablePath.substr(ExecutablePath.rfind(PathDelimiter) + 1);
  Name = Name.substr(0, Name.find('.'));
  for (size_t I = 1; I < Name.size(); ++I) Name[I] = ToLower(Name[I]);
  return Name;
}

// The arguments of a Windows command line after the program name, split the
// way the programs of this family always have: blanks and control characters
// separate arguments, a double-quoted stretch keeps them, the quotes
// themselves are dropped, and a backslash is an ordinary character.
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
