// The four notices as the user must read them, byte for byte (UTF-8): what
// every test of what the user is shown compares with. Written out here, not
// taken from the program, so that a change to the program's texts is caught.
#pragma once

#include <string>
#include <vector>

namespace updater::testing {

inline const std::string BrelwickRecoveryText =
    "已恢复到上版本选型管理后台,打开运行并自动更新后,如有安全软件提示，请信任brelwick.exe并允许通过";
inline const std::string DornRecoveryText =
    "已恢复到上版本选型前台,打开运行并自动更新后,如有安全软件提示，请信任brelwick.exe并允许通过";
inline const std::string BrelwickDeletionFailureText =
    "删除brelwick.exe.old失败，请确认当前用户是否具有管理员权限！";
inline const std::string DornDeletionFailureText =
    "删除dorn.exe.old失败，请确认当前用户是否具有管理员权限！";

// The programs, in the order the updater walks them, with their notices.
struct TargetNotices {
  std::string Name;
  std::string Recovery;
  std::string DeletionFailure;
};
inline const std::vector<TargetNotices> TargetTable = {
    {"brelwick", BrelwickRecoveryText, BrelwickDeletionFailureText},
    {"dorn", DornRecoveryText, DornDeletionFailureText},
};

inline std::vector<std::string> TargetNames() {
  std::vector<std::string> Names;
  for (const TargetNotices& T : TargetTable) Names.push_back(T.Name);
  return Names;
}

}  // namespace updater::testing
