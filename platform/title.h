// The program's title, as notices show it.
#pragma once

#include "platform/platform.h"

namespace updater {

// The executable's file name up to its first dot, every character after the
// first in lower case ("C:\x\UPDATER.EXE" gives "Updater").
template <typename Lower>
NativeString AppTitle(const NativeString& ExecutablePath, Lower ToLower) {
  NativeString Name = ExecutablePath.substr(ExecutablePath.rfind(PathDelimiter) + 1);
  Name = Name.substr(0, Name.find('.'));
  for (size_t I = 1; I < Name.size(); ++I) Name[I] = ToLower(Name[I]);
  return Name;
}

}  // namespace updater
