#include "steps/steps.h"

namespace updater {

void SetRestartFlagAndRelaunch(Platform& P, const NativeString& ExePath, const Target& T) {
  const NativeString IniPath =
      IncludeTrailingPathDelimiter(P.DocumentsFolder()) + Native("tolvimera") + PathDelimiter;
  P.WriteIniString(IniPath + Native("user.ini"), Native("update"), T.RestartKey(), Native("N"));

  // The full path and the install folder as working folder: a bare name would
  // let the caller's working folder or a search path pick the program.
  P.OpenFile(ExePath + T.CurrentExecutable(), ExePath);
}

}  // namespace updater
