// A random sample of the install-folder spaces (see install_space_test.cpp)
// run by the Windows program under Wine: a state, an argument and a point at
// which the run is cut short (the Windows build with a crash built in), then
// the real updater started again; checked against the same rules. Notices and
// launch requests are read from Wine's relay trace.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "tests/support/files.h"
#include "tests/support/install_space.h"
#include "tests/support/wine.h"

namespace updater {
namespace {

using namespace testing;

struct Observed {
  int ExitStatus = -1;
  Tree After;
  std::vector<std::string> Notices;
  std::vector<std::string> Started;
  std::string Ini;
};

class WineSpace : public ::testing::Test {
 protected:
  WineSpace() {
    PrepareWine();
    std::filesystem::create_directories(Install);
    std::filesystem::create_directories(Outside);
    Ini = WineDocuments() + "/tolvimera/user.ini";
    std::filesystem::remove_all(WineDocuments() + "/tolvimera");
    std::filesystem::create_directories(WineDocuments() + "/tolvimera");
  }

  void Reset(const std::string& T, const Layout& L) {
    Lay(Install, Outside, T, L);
    WriteFile(Ini, IniBefore);
  }

  // Runs Program (a copy of Source put in the install folder for the run) with Arguments.
  Observed Run(const std::string& Program, const std::string& Source,
               const std::vector<std::string>& Arguments, int CrashBefore) {
    const std::string Path = Install + "/" + Program;
    WriteFile(Path, ReadFile(Source));
    std::string CommandLine = '"' + WindowsPath(Path) + '"';
    for (const std::string& A : Arguments) CommandLine += " " + A;
    const RunResult R =
        RunUnderWine(Path, CommandLine, Install, {"CRASH_BEFORE=" + std::to_string(CrashBefore)});
    Observed Out;
    Out.ExitStatus = R.ExitStatus;
    Out.After = Look(Install);
    Out.After.erase(Program);
    for (const MessageBoxCall& Call : MessageBoxCalls(R.Errors)) Out.Notices.push_back(Call.Text);
    for (const std::string& File : ShellExecuteFiles(R.Errors)) {
      const std::string Prefix = WindowsPath(Install) + "\\";
      Out.Started.push_back(File.starts_with(Prefix) && File.ends_with(".exe")
                                ? File.substr(Prefix.size(), File.size() - Prefix.size() - 4)
                                : File);
    }
    Out.Ini = ReadFile(Ini);
    std::filesystem::remove(Path);
    return Out;
  }

  TempDir Root;
  const std::string Install = Root / "install";
  const std::string Outside = Root / "elsewhere";
  std::string Ini;
};

TEST_F(WineSpace, RandomSampleWithCuts) {
  std::mt19937 Rng(20261215);
  const auto Pick = [&Rng](int Count) {
    return std::uniform_int_distribution<int>(0, Count - 1)(Rng);
  };
  int Cut = 0, Notices = 0, Launches = 0;
  for (int Case = 0; Case < 36; ++Case) {
    const std::string T = Pick(2) == 0 ? "brelwick" : "dorn";
    const std::string Other = OtherOf(T);
    // From either space: the kinds of names (but a FIFO, which Windows
    // folders do not hold), or links among the target's own.
    constexpr Kind Kinds[] = {Kind::Absent, Kind::File,       Kind::ReadOnly,
                              Kind::Folder, Kind::LinkToFile, Kind::DanglingLink};
    Layout L;
    do {
      const bool Own = Pick(2) == 0;
      const auto Any = [&] { return Own ? OwnLinkKinds[Pick(8)] : Kinds[Pick(6)]; };
      L = {Any(), Any(), Any()};
    } while (!Realizable(L));
    std::vector<std::string> Arguments;
    std::string Selected;
    switch (Pick(4)) {
      case 0:
        break;
      case 1:
        Arguments = {T}, Selected = T;
        break;
      case 2:
        Arguments = {Other}, Selected = Other;
        break;
      default:
        Arguments = {"\"" + T + " \""};  // a near miss: a blank inside quotes
    }
    const int CrashBefore = Pick(6);  // 0: the whole run, by the crash build as well
    const bool SameArgument = Pick(2) == 0;
    const std::string When = Describe(T, L) + ", argument " +
                             (Arguments.empty() ? "none" : Arguments.front()) + ", cut before " +
                             std::to_string(CrashBefore) +
                             (SameArgument ? ", started again" : ", started again bare");
    SCOPED_TRACE(When);

    Reset(T, L);
    const Tree Start = Look(Install);
    const Observed First = Run("crash_updater.exe", WINDOWS_CRASH_UPDATER, Arguments, CrashBefore);
    const bool WasCut = First.ExitStatus == 86;
    Cut += WasCut;
    if (!WasCut) {
      EXPECT_EQ(First.ExitStatus, 0);
      for (const std::string& Rule : CheckRun(
               {Start, First.After, Selected, First.Notices, First.Started, IniBefore, First.Ini}))
        ADD_FAILURE() << "whole run: rule " << Rule;
    } else {
      for (const std::string& Rule :
           CheckCutRun(Start, First.After, Selected, IniBefore, First.Ini))
        ADD_FAILURE() << "cut run: rule " << Rule;
    }
    const Observed Again = Run("Updater.exe", WINDOWS_UPDATER,
                               SameArgument ? Arguments : std::vector<std::string>{}, 0);
    EXPECT_EQ(Again.ExitStatus, 0);
    for (const std::string& Rule : CheckRun({First.After, Again.After, SameArgument ? Selected : "",
                                             Again.Notices, Again.Started, First.Ini, Again.Ini}))
      ADD_FAILURE() << "started again: rule " << Rule;
    for (const std::string& Rule : CheckHistory(Start, Again.After))
      ADD_FAILURE() << "rule " << Rule;
    Notices += static_cast<int>(First.Notices.size() + Again.Notices.size());
    Launches += static_cast<int>(First.Started.size() + Again.Started.size());
  }
  std::cout << "36 cases, " << Cut << " cut short, " << Notices << " notices, " << Launches
            << " launches\n";
  // The sample is of no use if it never cut a run short, told or started nothing.
  EXPECT_GT(Cut, 10);
  EXPECT_GT(Notices, 10);
  EXPECT_GT(Launches, 5);
}

}  // namespace
}  // namespace updater
