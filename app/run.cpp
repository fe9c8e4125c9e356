#include "app/run.h"

#include <exception>

#include "app/texts.h"
#include "steps/steps.h"

namespace updater {

const Target* FindTarget(const NativeString& Argument) {
  for (const Target& T : Targets) {
    if (Argument == Native(T.ShortName)) return &T;
  }
  return nullptr;
}

int RunUpdater(System& Sys, FileSystem& Files) {
  // The install folder: the updater's own, ending in a path delimiter.
  const NativeString ExePath = ExtractFilePath(Sys.ExecutablePath());

  // Both programs, whatever the command line says; each notice waits to be closed.
  for (const Target& T : Targets) {
    if (RestoreFromBackup(Files, ExePath, T)) Sys.ShowNotice(T.RecoveryNotice);
  }

  const std::vector<NativeString> Arguments = Sys.Arguments();
  if (Arguments.empty()) return 0;
  const Target* Selected = FindTarget(Arguments.front());
  if (Selected == nullptr) return 0;

  if (SwapStaged(Files, ExePath, *Selected) == SwapOutcome::Stop) {
    Sys.ShowNotice(Selected->DeletionFailureNotice);
    return 0;
  }

  // The settings folder, ending in a path delimiter.
  const NativeString IniPath = SettingsFolder(Sys.DocumentsFolder());
  if (!SetRestartKey(Files, IniPath, *Selected, Sys.CodePage())) {
    Sys.ShowError(SettingsErrorText(SettingsFile(IniPath)));
    return 1;
  }

  const StartResult Start = StartTarget(Sys, ExePath, *Selected);
  if (!Start.Started && !Start.ToldByTheSystem) {
    Sys.ShowError(StartFailureText(ExePath + Selected->CurrentExecutable(), Start.Reason));
  }
  return 0;
}

int RunProcess(System& Sys, FileSystem& Files) {
  try {
    return RunUpdater(Sys, Files);
  } catch (const std::exception& Error) {
    Sys.ShowError(Native(Error.what()));
    return 1;
  }
}

}  // namespace updater
