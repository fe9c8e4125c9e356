// Every state of one target's install folder, every first argument that
// matters and every point at which a run can be cut short, checked against the
// rules a user relies on (tests/support/install_space.h).
//
// For one target, each of its three names is absent, a program, a read-only
// program, a folder, a FIFO, a link to a program or a dangling link: 343
// states; and, in a second space, absent, a program, or a symbolic or hard
// link to one of the target's other two names (each to each, as far as a
// folder can hold it), with user.ini a hard link too, written in place. The other targets are held in one state that every
// run touches (the executable missing, the backup copy and a staged update
// there), and each target takes its turn. Each state is run with no
// argument, the target's name, another target's name and a near miss; whole,
// and cut short before each of its operations that change something (a
// temporary made for a copy or a settings write, a rename, a deletion, a
// start), after which the updater is started again with the same argument
// and with none.
//
// A third space lays the install folder out on exFAT, as on a USB stick
// (mounted through FUSE): no links or FIFOs can be made there, nor a
// read-only file, and its renames cannot refuse to replace: each name is
// absent, a program or a folder.
//
// The runs happen in this process, through the real POSIX file system
// wrapped to cut the run short by an exception (tests/support/faulty_files.h),
// with notices and starts recorded: the whole space takes seconds, not
// minutes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <tuple>

#include "app/run.h"
#include "tests/support/exfat.h"
#include "tests/support/faulty_files.h"
#include "tests/support/files.h"
#include "tests/support/install_space.h"
#include "tests/support/notices.h"
#include "tests/support/recording_system.h"
#include "tests/support/skipping_clock_files.h"

namespace updater {
namespace {

using namespace testing;

struct Cut {};

enum class Argument { None, Target, Other, NearMiss };
enum class Space { Kinds, OwnLinks, Exfat };

// How a case shows in a run's report.
void PrintTo(Argument Given, std::ostream* Out) {
  static const char* const Names[] = {"no argument", "its name", "the other's name", "a near miss"};
  *Out << Names[static_cast<int>(Given)];
}
void PrintTo(Space Which, std::ostream* Out) {
  static const char* const Names[] = {"kinds", "own links", "exFAT"};
  *Out << Names[static_cast<int>(Which)];
}

// What each of a target's names can hold on exFAT.
constexpr Kind ExfatKinds[] = {Kind::Absent, Kind::File, Kind::Folder};

// Temporary folders in memory where the system has them: a run flushes what
// it writes, and the space holds tens of thousands of runs.
std::string FastFolder() {
  struct stat Info;
  return ::stat("/dev/shm", &Info) == 0 && S_ISDIR(Info.st_mode) ? "/dev/shm" : "";
}

class InstallSpace : public ::testing::TestWithParam<std::tuple<std::string, Argument, Space>> {
 protected:
  InstallSpace() : Root(FastFolder()) {
    std::filesystem::create_directories(Install);
    std::filesystem::create_directories(Outside);
    std::filesystem::create_directories(Documents + "/tolvimera");
  }

  void SetUp() override {
    if (std::get<2>(GetParam()) != Space::Exfat) return;
    Disk.emplace(Install);
    if (!Disk->Mounted()) GTEST_SKIP() << Disk->Why();
  }

  void Reset(const std::string& T, const Layout& L) {
    Lay(Install, Outside, T, L);
    WriteFile(Ini, IniBefore);
    // Where the install folder's names are links to one another, user.ini is
    // one too: a second name of a file beside the settings folder, which the
    // key is written into in place.
    if (Shared()) {
      std::filesystem::remove(SharedIni);
      std::filesystem::create_hard_link(Ini, SharedIni);
    }
  }
  bool Shared() const { return std::get<2>(GetParam()) == Space::OwnLinks; }

  struct Outcome {
    bool WasCut = false;
    Tree After;
    std::vector<std::string> Notices;
    std::vector<std::string> Started;
    std::string Ini;
  };

  // One run with Arguments, cut short before file operation CutBefore (0: never).
  Outcome Run(const std::vector<std::string>& Arguments, int CutBefore) {
    CutPoint Point{CutBefore, [] { throw Cut{}; }};
    SkippingClockFiles Real;
    FaultyFiles Files(Real, &Point);
    RecordingSystem Sys(Documents);
    Sys.BeforeStart = [&Point] { Point.Step(); };
    Sys.Executable = Install + "/updater";
    Sys.Args = Arguments;
    Outcome Out;
    try {
      RunUpdater(Sys, Files);
    } catch (const Cut&) {
      Out.WasCut = true;
    }
    ++Runs;
    Out.After = Look(Install);
    Out.Notices = Sys.Notices;
    for (const std::string& Opened : Sys.Started) {
      const std::string Prefix = Install + "/", Suffix = ".exe in " + Install + "/";
      const bool FromInstall = Opened.starts_with(Prefix) && Opened.ends_with(Suffix);
      Out.Started.push_back(
          FromInstall ? Opened.substr(Prefix.size(), Opened.size() - Prefix.size() - Suffix.size())
                      : Opened);
    }
    Out.Ini = ReadFile(Ini);
    if (Shared() && !std::filesystem::equivalent(Ini, SharedIni))
      ADD_FAILURE() << "user.ini split from its other name";
    return Out;
  }

  void Expect(const std::vector<std::string>& Broken, const std::string& When) {
    for (const std::string& Rule : Broken) ADD_FAILURE() << When << ": rule " << Rule;
  }

  TempDir Root;
  const std::string Install = Root / "install";
  const std::string Outside = Root / "elsewhere";
  const std::string Documents = Root / "Documents";
  const std::string Ini = Documents + "/tolvimera/user.ini";
  const std::string SharedIni = Documents + "/shared.ini";
  std::optional<ExfatMount> Disk;  // over Install, in the exFAT space
  int Runs = 0;
};

TEST_P(InstallSpace, NoVersionIsLostWhereverARunEnds) {
  const auto& [T, Given, Which] = GetParam();
  const std::string Other = OtherOf(T);
  std::vector<std::string> Arguments;
  std::string Selected;
  switch (Given) {
    case Argument::None:
      break;
    case Argument::Target:
      Arguments = {T}, Selected = T;
      break;
    case Argument::Other:
      Arguments = {Other}, Selected = Other;
      break;
    case Argument::NearMiss:
      Arguments = {char(T[0] - 'a' + 'A') + T.substr(1)};
      break;
  }

  int States = 0, CutPoints = 0;
  const std::vector<Kind> Kinds =
      Which == Space::Kinds ? std::vector<Kind>(std::begin(AllKinds), std::end(AllKinds))
      : Which == Space::OwnLinks
          ? std::vector<Kind>(std::begin(OwnLinkKinds), std::end(OwnLinkKinds))
          : std::vector<Kind>(std::begin(ExfatKinds), std::end(ExfatKinds));
  for (Kind Current : Kinds)
    for (Kind Backup : Kinds)
      for (Kind Staged : Kinds) {
        const Layout L{Current, Backup, Staged};
        if (!Realizable(L)) continue;
        const std::string State = Describe(T, L);
        ++States;

        Reset(T, L);
        const Tree Start = Look(Install);
        const Outcome Whole = Run(Arguments, 0);
        Expect(CheckRun({Start, Whole.After, Selected, Whole.Notices, Whole.Started, IniBefore,
                         Whole.Ini}),
               State + ", whole run");
        Expect(CheckHistory(Start, Whole.After), State + ", whole run");

        for (int Before = 1;; ++Before) {
          bool Finished = false;
          for (const bool SameArgument : {true, false}) {
            const std::string When = State + ", cut before operation " + std::to_string(Before) +
                                     (SameArgument ? ", started again" : ", started again bare");
            Reset(T, L);
            const Outcome Cut = Run(Arguments, Before);
            if (!Cut.WasCut) {
              Finished = true;
              break;
            }
            Expect(CheckCutRun(Start, Cut.After, Selected, IniBefore, Cut.Ini), When);
            const Outcome Again = Run(SameArgument ? Arguments : std::vector<std::string>{}, 0);
            Expect(CheckRun({Cut.After, Again.After, SameArgument ? Selected : "", Again.Notices,
                             Again.Started, Cut.Ini, Again.Ini}),
                   When);
            Expect(CheckHistory(Start, Again.After), When);
          }
          if (Finished) break;
          ++CutPoints;
        }
      }
  if (Which == Space::Kinds) {
    EXPECT_EQ(States, 343);
  }
  RecordProperty("States", States);
  RecordProperty("CutPoints", CutPoints);
  RecordProperty("Runs", Runs);
  std::cout << States << " states, " << CutPoints << " cut points, " << Runs << " runs\n";
}

std::string CaseName(const ::testing::TestParamInfo<InstallSpace::ParamType>& Info) {
  static const char* const Given[] = {"NoArgument", "ItsName", "TheOthersName", "NearMiss"};
  static const char* const Spaces[] = {"", "_OwnLinks", "_Exfat"};
  return std::get<0>(Info.param) + "_" + Given[static_cast<int>(std::get<1>(Info.param))] +
         Spaces[static_cast<int>(std::get<2>(Info.param))];
}

INSTANTIATE_TEST_SUITE_P(Everything, InstallSpace,
                         ::testing::Combine(::testing::ValuesIn(TargetNames()),
                                            ::testing::Values(Argument::None, Argument::Target,
                                                              Argument::Other, Argument::NearMiss),
                                            ::testing::Values(Space::Kinds, Space::OwnLinks,
                                                              Space::Exfat)),
                         CaseName);

}  // namespace
}  // namespace updater
