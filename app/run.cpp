#include "app/run.h"

#include <exception>

#include "steps/steps.h"

namespace updater {

const std::array<Target, 2> Targets = {{
    // The back-office program, the selection management back end.
    {"brelwick",
     "已恢复到上版本选型管理后台,打开运行并自动更新后,如有安全软件提示，请信任brelwick.exe并允许通过",
     "删除brelwick.exe.old失败，请确认当前用户是否具有管理员权限！"},
    // The front-end program, the selection front end.
    {"dorn",
     "已恢复到上版本选型前台,打开运行并自动更新后,如有安全软件提示，请信任brelwick.exe并允许通过",
     "删除dorn.exe.old失败，请确认当前用户是否具有管理员权限！"},
}};

const Target* FindTarget(const NativeString& Argument) {
  for (const Target& T : Targets) {
    if (Argument == Native(T.ShortName)) return &T;
  }
  return nullptr;
}

int RunUpdater(Platform& P) {
  const NativeString ExePath = ExtractFilePath(P.ExecutablePath());

  for (const Target& T : Targets) RecoverBackup(P, ExePath, T);

  const std::vector<NativeString> Arguments = P.Arguments();
  if (Arguments.empty()) return 0;
  const Target* Selected = FindTarget(Arguments.front());
  if (Selected == nullptr) return 0;

  if (SwapStaged(P, ExePath, *Selected) == SwapOutcome::Stop) return 0;
  SetRestartFlagAndRelaunch(P, ExePath, *Selected);
  return 0;
}

int RunProcess(Platform& P) {
  try {
    return RunUpdater(P);
  } catch (const std::exception& Error) {
    P.ReportUnhandledError(Error);
    return 1;
  }
}

}  // namespace updater
