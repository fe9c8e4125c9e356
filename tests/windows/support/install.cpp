/*
 * Runs the real updater in a temporary install folder inside a job object, and answers each notice
 * box it shows. At each box it records the install folder and the run's processes. The constructor
 * makes Root with its install, records and Documents folders and copies the built updater in.
 * SetUp then points the user's Documents setting at the test's folder, or ends the test. Run
 * starts the program suspended, polls the job's completion port and the processes' boxes until the
 * last process ends or a minute passes, then reads the records the fixture programs left.
 * Snapshots show each fixture copy by its tag, so expectations compare tags rather than bytes.
 */
#include "tests/windows/support/install.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <stdexcept>

#include "tests/programs/boxes_win32.h"
#include "tests/windows/support/system.h"

namespace updater::windows_testing {

const std::string BrelwickRecovered =
    "已恢复到上版本选型管理后台,打开运行并自动更新后,如有安全软件提示，请信任brelwick.exe并允许通过";
const std::string DornRecovered =
    "已恢复到上版本选型前台,打开运行并自动更新后,如有安全软件提示，请信任brelwick.exe并允许通过";
const std::string BrelwickNotDeleted =
    "删除brelwick.exe.old失败，请确认当前用户是否具有管理员权限！";
const std::string DornNotDeleted = "删除dorn.exe.old失败，请确认当前用户是否具有管理员权限！";

std::wstring BuiltProgram(const std::wstring& Name) {
  std::wstring Own(32768, L'\0');
  // The buffer is cut to the length the call reports, so no trailing NULs remain in the path.
  Own.resize(::GetModuleFileNameW(nullptr, Own.data(), static_cast<DWORD>(Own.size())));
  const std::wstring Given = Own.substr(0, Own.rfind(L'\\') + 1) + Name;
  std::wstring Full(32768, L'\0');
  Full.resize(
      ::GetFullPathNameW(Given.c_str(), static_cast<DWORD>(Full.size()), Full.data(), nullptr));
  return Full.empty() ? Given : Full;
}

// Keeps each recorded start whose process id was in the notice's set of job processes when its box
// was found, in the order of R.Programs.
std::vector<Started> StartedBefore(const Notice& N, const RunResult& R) {
  std::vector<Started> Out;
  for (const Started& S : R.Programs)
    if (N.ProcessesThen.contains(S.Process)) Out.push_back(S);
  return Out;
}

// A Documents folder that no longer exists adds nothing to Kept; one that exists loses its
// tolvimera folder first, so only entries the updater did not make are kept.
std::vector<std::wstring> RemoveWhatTheTestMade(const std::wstring& Root,
                                                const std::vector<std::wstring>& PointedAt) {
  std::vector<std::wstring> Kept;
  for (const std::wstring& Documents : PointedAt) {
    if (!Exists(Documents)) continue;
    RemoveAll(Documents + L"\\tolvimera");
    for (const std::string& Name : ListFolder(Documents))
      Kept.push_back(Documents + L"\\" + Wide(Name));
  }
  // Everything else under Root, but the folders above what is kept.
  const auto Sweep = [&](const auto& Self, const std::wstring& In) -> void {
    // Recurses only into a path that is a proper ancestor of some kept path, and removes each
    // entry that is neither kept nor above one. With Kept = {Root\Documents\a.txt}, Root\records
    // is removed, Root\Documents is entered, and a.txt stays.
    for (const std::string& Name : ListFolder(In)) {
      const std::wstring Path = In + L"\\" + Wide(Name);
      bool Keep = false, Above = false;
      for (const std::wstring& K : Kept) {
        Keep = Keep || K == Path;
        // The added backslash keeps Root\Doc from counting as above Root\Documents\x.
        Above = Above || K.starts_with(Path + L"\\");
      }
      if (Above) {
        Self(Self, Path);
      } else if (!Keep) {
        RemoveAll(Path);
      }
    }
  };
  // With nothing kept, Root itself goes at once; otherwise Root and each folder leading to a kept
  // path stay.
  if (Kept.empty()) {
    RemoveAll(Root);
  } else {
    Sweep(Sweep, Root);
  }
  return Kept;
}

// The fixture's bytes and the copied updater both come from programs built beside the test
// executable, and every folder exists before SetUp runs.
InstallFolderTest::InstallFolderTest() {
  Root = NewTemporaryFolder();
  Install = Root + L"\\程序\\选型 工具";
  Records = Root + L"\\records";
  Documents = Root + L"\\Documents";
  Settings = Documents + L"\\tolvimera";
  for (const std::wstring& Made : {Install, Records, Settings}) MakeFolders(Made);
  Fixture = ReadFile(BuiltProgram(WINDOWS_FIXTURE));
  Put(L"Updater.exe", ReadFile(BuiltProgram(WINDOWS_UPDATER)));
}

InstallFolderTest::~InstallFolderTest() {
  Pointed.reset();  // the user's setting first, whatever happens to the files
  // Each path kept is only logged to stderr, so leftovers of other programs never fail the test.
  for (const std::wstring& Kept : RemoveWhatTheTestMade(Root, PointedAt))
    std::fprintf(stderr, "kept %s: another program saved it to Documents during the test\n",
                 Utf8(Kept).c_str());
}

// Only a refusal, given as a non-empty reason, fails or skips the test through
// UPDATER_NEED_NOT_MET. Otherwise the folder joins PointedAt, so the destructor keeps what other
// programs save there.
void InstallFolderTest::SetUp() {
  Pointed = std::make_unique<DocumentsPointedAt>(Documents);
  if (Pointed->Refused().empty()) {
    PointedAt.push_back(Documents);
    return;
  }
  UPDATER_NEED_NOT_MET(Pointed->Refused());
}

// The updater is copied from the old install folder before Install changes; no other file is
// copied. The current pointing ends before SetUp points the setting at Mine.
void InstallFolderTest::MoveTo(const std::wstring& Elsewhere, const std::wstring& Mine) {
  MakeFolders(Elsewhere);
  WriteFile(Elsewhere + L"\\Updater.exe", ReadFile(Install + L"\\Updater.exe"));
  Install = Elsewhere;
  Pointed.reset();
  Documents = Mine;
  Settings = Documents + L"\\tolvimera";
  MakeFolders(Settings);
  SetUp();
}

void InstallFolderTest::ExpectWentOn(const RunResult& R, const Folder& After,
                                     bool BrelwickStarted) const {
  // Checks exit status 0, no notices, and the install folder (updater left out) equal to After.
  // user.ini must hold exactly the [update] section with brelwick_restart=N in CRLF lines, and the
  // run must show one start of brelwick.exe from the install folder, or none.
  EXPECT_EQ(R.ExitStatus, 0u);
  EXPECT_EQ(R.Notices, std::vector<Notice>{});
  EXPECT_EQ(InstallNow(), After);
  EXPECT_EQ(Ini(), "[update]\r\nbrelwick_restart=N\r\n");
  EXPECT_EQ(R.Programs, BrelwickStarted ? std::vector<Started>{FromInstall(L"brelwick.exe")}
                                        : std::vector<Started>{});
}

void InstallFolderTest::ExpectSwapped(const RunResult& R, bool NewOneStarted) const {
  // The swap: brelwick.exe holds the copy tagged new and brelwick.exe.old the copy tagged cur.
  ExpectWentOn(R, Folder{{"brelwick.exe", "<program new>"}, {"brelwick.exe.old", "<program cur>"}},
               NewOneStarted);
}

void InstallFolderTest::ExpectStopped(const RunResult& R, const Folder& Before) const {
  EXPECT_EQ(R.ExitStatus, 0u);
  // Exactly one notice, the brelwick deletion failure, with the install folder as it was Before.
  EXPECT_EQ(R.Notices, std::vector<Notice>{Told(BrelwickNotDeleted)});
  EXPECT_EQ(InstallNow(), Before);
  EXPECT_FALSE(Exists(Settings + L"\\user.ini"));
  EXPECT_EQ(R.Programs, std::vector<Started>{});
}

// Appends a newline, the tag and a newline to the fixture's bytes; Shown takes them apart again.
std::string InstallFolderTest::Program(const std::string& Tag) const {
  return Fixture + "\n" + Tag + "\n";
}

void InstallFolderTest::Put(const std::wstring& Name, const std::string& Content,
                            const std::wstring& In) {
  WriteFile((In.empty() ? Install : In) + L"\\" + Name, Content);
}

// Gives "<program Tag>" only when Bytes starts with Fixture and a newline, ends with a newline,
// and is longer than Fixture plus one; anything else is returned unchanged. Example: Fixture +
// "\nnew\n" has size F+5, and substr(F+1, F+5-F-2 = 3) is "new". Fixture + "\n\n" shows as
// "<program >".
std::string InstallFolderTest::Shown(const std::string& Bytes) const {
  if (Bytes.size() <= Fixture.size() + 1 || Bytes.compare(0, Fixture.size(), Fixture) != 0 ||
      Bytes[Fixture.size()] != '\n' || Bytes.back() != '\n')
    return Bytes;
  return "<program " + Bytes.substr(Fixture.size() + 1, Bytes.size() - Fixture.size() - 2) + ">";
}

Folder InstallFolderTest::Contents(const std::wstring& Where) const {
  Folder Now = Snapshot(Where);
  for (auto& [Name, Content] : Now) Content = Shown(Content);
  return Now;
}

Folder InstallFolderTest::InstallNow() const {
  Folder Now = Contents(Install);
  // The updater, put there by the constructor and MoveTo, is left out so expectations list only
  // the programs.
  Now.erase("Updater.exe");
  return Now;
}

// The fixed names join whatever the folder lists, so each of them is removed even when the listing
// lacks it; only Updater.exe stays.
void InstallFolderTest::ClearInstall() {
  std::set<std::string> Names{"brelwick.exe", "brelwick.exe.old", "brelwick.exe~",
                              "dorn.exe",     "dorn.exe.old",     "dorn.exe~"};
  for (const std::string& Name : ListFolder(Install)) Names.insert(Name);
  Names.erase("Updater.exe");
  for (const std::string& Name : Names) RemoveAll(Install + L"\\" + Wide(Name));
}

Notice InstallFolderTest::SettingsError() const {
  return Told("Unable to write to " + Utf8(Documents) + "\\tolvimera\\user.ini");
}

// A notice as the updater's boxes show it: caption Updater and a single OK button.
Notice InstallFolderTest::Told(const std::string& Text) const {
  Notice N;
  N.Caption = "Updater";
  N.Text = Text;
  N.Buttons = "OK";
  return N;
}

Started InstallFolderTest::FromInstall(const std::wstring& Exe) const {
  // Both the executable's path and the working folder lie in the install folder, in UTF-8; Process
  // stays 0, which operator== ignores.
  return {Utf8(Install + L"\\" + Exe), Utf8(Install)};
}

namespace {

// A job holding the run and every program it starts, which tells of each
// process as it starts and of the last one's end, and ends them all with it.
class Job {
 public:
  // Ties a completion port with one concurrent thread to the job so process events arrive there.
  // The limits kill every process of the job when its handle closes. Any failing step throws.
  Job() {
    Handle = ::CreateJobObjectW(nullptr, nullptr);
    Port = ::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT Tell = {Handle, Port};
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION Limits = {};
    // A program of the run that crashes ends there and then: no error
    // report's box holds the run until ctest's time limit.
    Limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (Handle == nullptr || Port == nullptr ||
        !::SetInformationJobObject(Handle, JobObjectAssociateCompletionPortInformation, &Tell,
                                   sizeof Tell) ||
        !::SetInformationJobObject(Handle, JobObjectExtendedLimitInformation, &Limits,
                                   sizeof Limits))
      throw std::runtime_error("cannot make a job for the run");
  }
  // Closing Handle ends whatever the job still holds, through JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE.
  ~Job() {
    ::CloseHandle(Handle);
    ::CloseHandle(Port);
  }
  // A copy would close both handles a second time.
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // The next message within Milliseconds: JOB_OBJECT_MSG_… and the process
  // it is about; false when none came.
  bool Next(DWORD Milliseconds, DWORD& Message, DWORD& Process) {
    ULONG_PTR Key;
    LPOVERLAPPED About;
    if (!::GetQueuedCompletionStatus(Port, &Message, &Key, &About, Milliseconds)) return false;
    // For job notifications the overlapped pointer carries the process id itself, not a structure.
    Process = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(About));
    return true;
  }

  HANDLE Handle = nullptr;
  HANDLE Port = nullptr;
};

// The text of a box, its caption and its buttons; OkButton gets its OK.
Notice Read(HWND Box, HWND& OkButton) {
  Notice N;
  int Buttons = 0;
  N.Caption = Utf8(helpers::TextOf(Box));
  for (HWND Control : helpers::ControlsOf(Box)) {
    // Hidden controls add no text and no button.
    if (!::IsWindowVisible(Control)) continue;
    const std::wstring Class = helpers::ClassOf(Control);
    const LONG Style = ::GetWindowLongW(Control, GWL_STYLE);
    if (Class == L"Button") {
      const bool Ok = ::GetDlgCtrlID(Control) == IDOK;
      if (Ok) OkButton = Control;
      if (!N.Buttons.empty()) N.Buttons += ',';
      N.Buttons += Ok ? "OK:" : "other:";
      N.Buttons += Utf8(helpers::TextOf(Control));
      Buttons += 1;
    } else if (Class == L"Static" && (Style & SS_TYPEMASK) != SS_ICON) {
      N.Text += Utf8(helpers::TextOf(Control));
    }
  }
  // The button's text is the system's, in its language.
  if (Buttons == 1 && OkButton != nullptr) N.Buttons = "OK";
  return N;
}

// Each file named run-<pid> is one start, and .tmp files are skipped. The id follows the four
// characters of run-, and the exe= and cwd= lines fill Exe and Cwd, the last of each winning.
// Example: run-1234 holding exe=C:\i\a.exe and cwd=C:\i gives Process 1234.
std::vector<Started> ReadRecords(const std::wstring& Folder) {
  std::vector<Started> Out;
  for (const auto& [Name, Content] : Snapshot(Folder)) {
    if (!Name.starts_with("run-") || Name.ends_with(".tmp")) continue;
    Started S;
    S.Process = static_cast<DWORD>(std::stoul(Name.substr(4)));
    for (size_t At = 0; At < Content.size();) {
      // A last line with no newline ends at the content's end; At then passes the size, and the
      // loop stops.
      const size_t End = std::min(Content.find('\n', At), Content.size());
      const std::string Line = Content.substr(At, End - At);
      if (Line.starts_with("exe=")) S.Exe = Line.substr(4);
      if (Line.starts_with("cwd=")) S.Cwd = Line.substr(4);
      At = End + 1;
    }
    Out.push_back(S);
  }
  return Out;
}

}  // namespace

RunResult InstallFolderTest::Run(const std::wstring& Tail, const std::wstring& From,
                                 const std::wstring& Program, HANDLE As) {
  // Records of an earlier run are deleted first, so ReadRecords sees only this run's starts.
  for (const std::string& Name : ListFolder(Records))
    ::DeleteFileW((Records + L"\\" + Wide(Name)).c_str());
  const std::wstring Path = Program.empty() ? Install + L"\\Updater.exe" : Program;
  // The path is quoted so the space in the install folder stays inside argument zero; Tail must
  // bring its own leading space.
  std::wstring CommandLine = L"\"" + Path + L"\"" + Tail;
  // The programs started record themselves here, through the environment
  // they inherit.
  ::SetEnvironmentVariableW(L"FIXTURE_RECORDS", Records.c_str());

  // The process starts suspended and resumes only once it is in the job, so every process it
  // starts lands in the job as well.
  Job Run;
  STARTUPINFOW Startup = {};
  Startup.cb = sizeof Startup;
  PROCESS_INFORMATION Process = {};
  const wchar_t* WorkingFolder = From.empty() ? Install.c_str() : From.c_str();
  // Wine, with both processors busy, now and then refuses a start with
  // ERROR_INTERNAL_ERROR: that start is made again; any other refusal fails.
  bool Started = false;
  // At most five tries, each retry only after ERROR_INTERNAL_ERROR.
  for (int Attempt = 0; Attempt < 5 && !Started; ++Attempt) {
    Started =
        As != nullptr
            ? ::CreateProcessAsUserW(As, Path.c_str(), CommandLine.data(), nullptr, nullptr, FALSE,
                                     CREATE_SUSPENDED, nullptr, WorkingFolder, &Startup, &Process)
            : ::CreateProcessW(Path.c_str(), CommandLine.data(), nullptr, nullptr, FALSE,
                               CREATE_SUSPENDED, nullptr, WorkingFolder, &Startup, &Process);
    if (!Started && ::GetLastError() != ERROR_INTERNAL_ERROR) break;
  }
  if (!Started)
    throw std::runtime_error("cannot start " + Utf8(Path) + " (error " +
                             std::to_string(::GetLastError()) + ")");
  ::AssignProcessToJobObject(Run.Handle, Process.hProcess);
  ::ResumeThread(Process.hThread);

  RunResult Result;
  std::set<DWORD> Processes;  // of the run, the first one included
  std::set<HWND> Seen;
  // One minute from the start of polling.
  const ULONGLONG Deadline = ::GetTickCount64() + 60'000;
  // Each pass drains the port, first waiting 20 ms and then not at all. It then looks for new
  // boxes of each known process, answers them, and checks the deadline.
  for (bool Ended = false; !Ended;) {
    DWORD Message, About;
    // Every start is told before the box its program shows, and a box stays
    // until OK is pressed: what the test has been told when it finds a box
    // is all the run had started by then.
    for (DWORD Wait = 20; Run.Next(Wait, Message, About); Wait = 0) {
      if (Message == JOB_OBJECT_MSG_NEW_PROCESS) Processes.insert(About);
      if (Message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) Ended = true;
    }
    // The loop runs over a copy, so processes the inner drain adds wait for the next pass.
    for (const DWORD Owner : std::set<DWORD>(Processes)) {
      for (HWND Box : helpers::BoxesOf(Owner)) {
        // Each box is read once; one still shown on a later pass, before the posted answer closes
        // it, is skipped.
        if (!Seen.insert(Box).second) continue;
        // A process started before the box was told of before it: what the
        // port holds now is all that had started by then.
        while (Run.Next(0, Message, About)) {
          if (Message == JOB_OBJECT_MSG_NEW_PROCESS) Processes.insert(About);
          if (Message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) Ended = true;
        }
        HWND Ok = nullptr;
        Notice N = Read(Box, Ok);
        // The snapshot is taken while the box still holds its process.
        N.InstallThen = InstallNow();
        N.ProcessesThen = Processes;
        Result.Notices.push_back(N);
        // As a click on OK tells the box; any other box is closed.
        ::PostMessageW(Box, WM_COMMAND, Ok ? MAKEWPARAM(IDOK, BN_CLICKED) : IDCANCEL,
                       reinterpret_cast<LPARAM>(Ok));
      }
    }
    // On timeout the job ends every process with status 254, and the wait lets the first process's
    // exit code read as that status.
    if (!Ended && ::GetTickCount64() > Deadline) {
      ::TerminateJobObject(Run.Handle, 254);
      Result.TimedOut = true;
      ::WaitForSingleObject(Process.hProcess, INFINITE);
      break;
    }
  }
  ::GetExitCodeProcess(Process.hProcess, &Result.ExitStatus);
  ::CloseHandle(Process.hThread);
  ::CloseHandle(Process.hProcess);
  // Records are read only after the loop, when no process of the job is left to write one.
  Result.Programs = ReadRecords(Records);
  Result.Processes = Processes;
  return Result;
}

}  // namespace updater::windows_testing
