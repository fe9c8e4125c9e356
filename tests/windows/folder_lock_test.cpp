// Our runs' lock on a folder, as the Windows program takes it: one named
// mutex for the folder however its path is spelled (Windows' paths ignore
// case: two programs may start the updater as C:\Program Files\… and as
// c:\program files\…), another for another folder. Taken from two threads,
// as two runs would: a thread that holds a mutex may take it again.
#include <gtest/gtest.h>

#include <thread>

#include "platform/file_system_win32.h"
#include "tests/windows/support/files.h"

namespace updater::windows_testing {
namespace {

// The lock on Folder as a second run would try it while the first holds Held.
Outcome TriedWhileHeld(const std::wstring& Held, const std::wstring& Folder) {
  Win32FileSystem Files;
  const Opened<FolderHold> First = Files.LockFolder(Held);
  EXPECT_EQ(First.Result, Outcome::Done);
  Outcome Second = Outcome::Failed;
  std::thread([&] { Second = Files.LockFolder(Folder).Result; }).join();
  return Second;
}

TEST(WindowsFolderLock, OneForAFolderHoweverItIsSpelled) {
  const std::wstring Folder = L"C:\\Program Files\\选型 工具\\";
  for (const wchar_t* Spelled :
       {L"C:\\Program Files\\选型 工具\\", L"c:\\program files\\选型 工具\\",
        L"C:\\PROGRAM FILES\\选型 工具", L"c:\\Program Files\\选型 工具"}) {
    SCOPED_TRACE(Utf8(Spelled));
    EXPECT_EQ(TriedWhileHeld(Folder, Spelled), Outcome::Busy);
  }
  EXPECT_EQ(TriedWhileHeld(Folder, L"C:\\Program Files\\选型 工具 2\\"), Outcome::Done);
}

}  // namespace
}  // namespace updater::windows_testing
