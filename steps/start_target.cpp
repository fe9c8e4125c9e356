#include "steps/steps.h"

namespace updater {

StartResult StartTarget(System& Sys, const NativeString& ExePath, const Target& T) {
  // The full path and the install folder as working folder: a bare name would
  // let the caller's working folder or a search path pick the program.
  return Sys.StartProgram(ExePath + T.CurrentExecutable(), ExePath);
}

}  // namespace updater
