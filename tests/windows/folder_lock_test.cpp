// Our runs' lock on a folder, as the Windows program takes it: one named
// mutex for what the folder is, however its path is spelled (two programs may
// start the updater as C:\Program Files\… and as c:\progra~1\…, or through a
// junction or a drive letter given to a folder), another for another folder.
// Taken from two threads, as two runs would: a thread that holds a mutex may
// take it again.
#include <gtest/gtest.h>

#include <thread>

#include "platform/file_system_win32.h"
#include "tests/windows/support/files.h"
#include "tests/windows/support/install.h"
#include "tests/windows/support/system.h"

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

// A drive letter given to a folder for this session, as subst gives one,
// taken back when dropped.
class DriveForFolder {
 public:
  explicit DriveForFolder(const std::wstring& Folder) : Target(Folder) {
    const DWORD Taken = ::GetLogicalDrives();
    for (wchar_t Letter = L'Z'; Letter >= L'G' && Drive.empty(); --Letter) {
      if ((Taken & (1u << (Letter - L'A'))) != 0) continue;
      const std::wstring Name{Letter, L':'};
      if (::DefineDosDeviceW(0, Name.c_str(), Target.c_str())) Drive = Name;
    }
  }
  ~DriveForFolder() {
    if (!Drive.empty())
      ::DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, Drive.c_str(),
                         Target.c_str());
  }
  DriveForFolder(const DriveForFolder&) = delete;
  DriveForFolder& operator=(const DriveForFolder&) = delete;
  // The folder through the drive ("X:\"); empty where no drive leads there.
  std::wstring Root() const {
    if (Drive.empty() || AttributesOf(Drive + L"\\") == INVALID_FILE_ATTRIBUTES)
      return std::wstring();
    return Drive + L"\\";
  }

 private:
  std::wstring Target, Drive;
};

// Every spelling of an existing folder names one lock: another case, a
// trailing backslash, the 8.3 short name, a junction to it, a drive letter
// given to it. Decided under Wine too, but for the drive letter: Wine's
// DefineDosDeviceW answers yes, yet the drive leads nowhere (the row is
// Windows' only). Where Wine makes no junction, a Unix symbolic link to the
// folder stands in. A folder that is not there, which the settings write may
// be given, is named by its spelling, without regard to case.
TEST(WindowsFolderLock, OneForAFolderHoweverItIsSpelled) {
  const std::wstring Root = NewTemporaryFolder();
  const std::wstring Folder = Root + L"\\选型 工具 Program Files";
  MakeFolders(Folder);
  MakeFolders(Folder + L" 2");
  std::string Unmet;        // the spellings this machine should make and cannot, and why
  std::string NoShortName;  // or, where the volume makes no 8.3 names, why
  std::vector<std::pair<std::string, std::wstring>> Spellings = {
      {"as given, with a backslash", Folder + L"\\"},
      {"in another case", Root + L"\\选型 工具 PROGRAM FILES"}};
  std::wstring Short(32768, L'\0');
  Short.resize(::GetShortPathNameW(Folder.c_str(), Short.data(), static_cast<DWORD>(Short.size())));
  if (!Short.empty() && Short != Folder) {
    Spellings.emplace_back("its 8.3 short name", Short);
  } else {
    // Whether a volume makes 8.3 names is its own setting: no runner
    // promises it (as WindowsPaths' StartedThroughShortNames says).
    NoShortName = "the volume of " + Utf8(Folder) + " makes no 8.3 short names";
  }
  const std::wstring Junction = Root + L"\\junction";
  const std::string NoJunction = MakeFolderJunction(Junction, Folder);
  if (NoJunction.empty()) {
    Spellings.emplace_back("a junction to it", Junction);
  } else {
    Unmet += NoJunction;
    Unmet += "; ";
  }
  const DriveForFolder Drive(Folder);
  if (!Drive.Root().empty()) {
    Spellings.emplace_back("a drive letter given to it", Drive.Root());
  } else if (!UnderWine()) {
    Unmet += "no drive letter could be given to " + Utf8(Folder) + "; ";
  }

  for (const auto& [Name, Spelled] : Spellings) {
    SCOPED_TRACE(Name + ": " + Utf8(Spelled));
    EXPECT_EQ(TriedWhileHeld(Folder, Spelled), Outcome::Busy);
    EXPECT_EQ(TriedWhileHeld(Spelled, Folder), Outcome::Busy);
  }
  EXPECT_EQ(TriedWhileHeld(Folder, Folder + L" 2"), Outcome::Done);
  const std::wstring Missing = Root + L"\\不在 Folder";
  EXPECT_EQ(TriedWhileHeld(Missing, Root + L"\\不在 FOLDER\\"), Outcome::Busy);
  EXPECT_EQ(TriedWhileHeld(Missing, Folder), Outcome::Done);
  RemoveAll(Root);
  if (!Unmet.empty()) UPDATER_NEED_NOT_MET(Unmet);
  if (!NoShortName.empty()) GTEST_SKIP() << NoShortName << " (the other spellings were tried)";
}

}  // namespace
}  // namespace updater::windows_testing
