// The four notices as the user must read them, byte for byte (UTF-8): what
// every test of what the user is shown compares with. Written out here, not
// taken from the program, so that a change to the program's texts is caught.
#pragma once

#include <string>

namespace updater::testing {

inline const std::string BrelwickRecoveryText =
    "已恢复到上版本选型管理后台,打开运行并自动更新后,如有安全软件提示，请信任brelwick.exe并允许通过";
inline const std::string DornRecoveryText =
    "已恢复到上版本选型前台,打开运行并自动更新后,如有安全软件提示，请信任brelwick.exe并允许通过";
inline const std::string BrelwickDeletionFailureText =
    "删除brelwick.exe.old失败，请确认当前用户是否具有管理员权限！";
inline const std::string DornDeletionFailureText =
    "删除dorn.exe.old失败，请确认当前用户是否具有管理员权限！";

}  // namespace updater::testing
