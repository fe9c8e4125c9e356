// Everything the user can see: the programs the updater serves, with their
// notices, and the texts of the two failures it tells of itself.
#pragma once

#include <array>

#include "platform/paths.h"
#include "steps/target.h"

namespace updater {

// The programs, always walked in this order. Adding one is adding a row.
inline constexpr std::array Targets = {
    // The back-office program, the selection management back end.
    Target{
        "brelwick",
        "已恢复到上版本选型管理后台,打开运行并自动更新后,如有安全软件提示，请信任brelwick.exe并允许通过",
        "删除brelwick.exe.old失败，请确认当前用户是否具有管理员权限！"},
    // The front-end program, the selection front end. Its recovery notice
    // too asks the user to trust brelwick.exe: the back end is the program
    // security software warns of, whichever of the two was restored.
    Target{
        "dorn",
        "已恢复到上版本选型前台,打开运行并自动更新后,如有安全软件提示，请信任brelwick.exe并允许通过",
        "删除dorn.exe.old失败，请确认当前用户是否具有管理员权限！"},
};

// The settings error, which ends the run with status 1.
inline NativeString SettingsErrorText(const NativeString& SettingsFile) {
  return Native("Unable to write to ") + SettingsFile;
}

// A program that would not start, where telling of it is ours (on Linux,
// where no shell shows a box of its own).
inline NativeString StartFailureText(const NativeString& Program, const NativeString& Reason) {
  return Native("Unable to start ") + Program + Native(": ") + Reason;
}

}  // namespace updater
