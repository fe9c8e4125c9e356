// user.ini is the same file after the run, with one line changed: whatever
// a user sees of it beside its bytes (its other names, its owner and group,
// its permission bits, its access rules and extended attributes) stays as it
// was, and a folder that takes no new file does not keep the key from being
// set. Run by an ordinary user (root would be let through everything), on the
// test's own file system (ext4 or tmpfs, which keep access rules and user
// attributes).
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstring>
#include <functional>
#include <map>
#include <ostream>

#include "tests/support/install_fixture.h"

namespace updater {
namespace {

using namespace testing;

const std::string IniBefore = "[ui]\r\nlang=zh\r\n[update]\r\ndorn_restart=Y\r\n";
const std::string IniAfter = "[ui]\r\nlang=zh\r\n[update]\r\ndorn_restart=N\r\n";

// A second account, neither the test's user nor root.
constexpr int Other = 4242;

// What a user sees of a file beside its bytes.
struct Seen {
  uid_t Owner = 0;
  gid_t Group = 0;
  mode_t Mode = 0;
  nlink_t Links = 0;
  int Flags = 0;                                  // as chattr sets them
  std::map<std::string, std::string> Attributes;  // extended attributes, access rules among them
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& Out, const Seen& S) {
  Out << "owner " << S.Owner << ", group " << S.Group << ", mode " << std::oct << S.Mode << std::dec
      << ", " << S.Links << " names, flags " << std::hex << S.Flags << std::dec << ", attributes:";
  for (const auto& [Name, Value] : S.Attributes)
    Out << " " << Name << " (" << Value.size() << " bytes)";
  return Out;
}

Seen Look(const std::string& Path) {
  Seen S;
  struct stat Info;
  if (::stat(Path.c_str(), &Info) != 0) return S;
  S.Owner = Info.st_uid;
  S.Group = Info.st_gid;
  S.Mode = Info.st_mode & 07777;
  S.Links = Info.st_nlink;
  if (const int In = ::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); In >= 0) {
    ::ioctl(In, FS_IOC_GETFLAGS, &S.Flags);
    ::close(In);
  }
  std::string Names(4096, '\0');
  const ssize_t Length = ::listxattr(Path.c_str(), Names.data(), Names.size());
  for (size_t At = 0; Length > 0 && At < static_cast<size_t>(Length);) {
    const std::string Name(Names.data() + At);
    std::string Value(4096, '\0');
    const ssize_t Got = ::getxattr(Path.c_str(), Name.c_str(), Value.data(), Value.size());
    if (Got >= 0) S.Attributes[Name] = Value.substr(0, static_cast<size_t>(Got));
    At += Name.size() + 1;
  }
  return S;
}

// An access rule list as the system keeps it in system.posix_acl_access,
// letting the file's owner and Account read and write it, its group only
// read it, and no one else anything.
std::string RulesLettingWrite(int Account) {
  constexpr uint16_t OwnerEntry = 0x01, UserEntry = 0x02, GroupEntry = 0x04, MaskEntry = 0x10,
                     OthersEntry = 0x20;
  constexpr uint32_t NoId = 0xFFFFFFFF;
  const struct {
    uint16_t Tag, Permissions;  // r 4, w 2, x 1
    uint32_t Id;                // of a named user or group
  } Entries[] = {{OwnerEntry, 6, NoId},
                 {UserEntry, 6, static_cast<uint32_t>(Account)},
                 {GroupEntry, 4, NoId},
                 {MaskEntry, 6, NoId},
                 {OthersEntry, 0, NoId}};
  std::string Out;
  const auto Put = [&](auto Value) {
    Out.append(reinterpret_cast<const char*>(&Value), sizeof Value);
  };
  Put(uint32_t{2});  // the format's version
  for (const auto& E : Entries) {
    Put(E.Tag);
    Put(E.Permissions);
    Put(E.Id);
  }
  return Out;
}

struct Case {
  const char* Name;
  // Lays user.ini (IniBefore in it) and what it needs; the settings folder is
  // the user's, the install folder not. What it mounts, it adds to Mounts.
  std::function<void(const std::string& Settings, const std::string& Root,
                     std::vector<std::string>& Mounts)>
      Lay;
  const char* OtherName;  // a second name of user.ini, under the test's root, or none
};

void PrintTo(const Case& C, std::ostream* Out) { *Out << C.Name; }

class SettingsFileItself : public EndToEnd, public ::testing::WithParamInterface<Case> {};

TEST_P(SettingsFileItself, StaysWhatItWas) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "running as an ordinary user and another account needs root";
  HandSettingsTo(Nobody);
  Put("dorn.exe", Program("cur"));
  GetParam().Lay(Settings, Root.Path(), Mounted);
  if (HasFailure() || IsSkipped()) return;
  const std::string File = Settings + "/user.ini";
  const Seen Before = Look(File);

  const RunResult R = RunAs(Nobody, {"dorn"});
  EXPECT_EQ(R.ExitStatus, 0) << R.Errors;
  EXPECT_EQ(ReadFile(File), IniAfter);
  EXPECT_EQ(Look(File), Before);
  if (GetParam().OtherName != nullptr) {
    EXPECT_EQ(ReadFile(Root / GetParam().OtherName), IniAfter);
  }
  EXPECT_EQ(ListFolder(Settings), std::vector<std::string>{"user.ini"});
  EXPECT_EQ(Launches(), std::vector<std::string>{StartedFromInstall("dorn.exe")});
}

// Writes user.ini, the user's (or Owner's), with Mode.
void LayIni(const std::string& File, uid_t Owner, mode_t Mode) {
  WriteFile(File, IniBefore);
  ::chown(File.c_str(), Owner, Owner);
  ::chmod(File.c_str(), Mode);
}

void SetAttribute(const std::string& File, const std::string& Name, const std::string& Value) {
  ASSERT_EQ(::setxattr(File.c_str(), Name.c_str(), Value.data(), Value.size(), 0), 0)
      << Name << ": " << std::strerror(errno);
}

using Mounts = std::vector<std::string>;

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFileItself,
    ::testing::Values(
        // Hard-linked to a file in another folder: both names are the one file,
        // and say the same after the run.
        Case{"HardLinkedElsewhere",
             [](const std::string& Settings, const std::string& Root, Mounts&) {
               std::filesystem::create_directories(Root + "/shared");
               LayIni(Root + "/shared/shared.ini", Nobody, 0644);
               std::filesystem::create_hard_link(Root + "/shared/shared.ini",
                                                 Settings + "/user.ini");
             },
             "shared/shared.ini"},
        // A folder the user may not add to, holding a file the user may write.
        Case{"InAFolderThatTakesNoNewFile",
             [](const std::string& Settings, const std::string&, Mounts&) {
               LayIni(Settings + "/user.ini", Nobody, 0644);
               ::chmod(Settings.c_str(), 0555);
             },
             nullptr},
        // The user's own file, whose rules let a second account write it and
        // the group only read it, with an attribute of its own.
        Case{"WithAccessRulesAndAttributes",
             [](const std::string& Settings, const std::string&, Mounts&) {
               const std::string File = Settings + "/user.ini";
               LayIni(File, Nobody, 0640);
               SetAttribute(File, "system.posix_acl_access", RulesLettingWrite(Other));
               SetAttribute(File, "user.origin", "brelwick 5.2");
             },
             nullptr},
        // A second account's file, whose rules let the user write it: it
        // stays that account's.
        Case{"AnotherAccountsFileTheUserMayWrite",
             [](const std::string& Settings, const std::string&, Mounts&) {
               const std::string File = Settings + "/user.ini";
               LayIni(File, Other, 0640);
               SetAttribute(File, "system.posix_acl_access", RulesLettingWrite(Nobody));
             },
             nullptr},
        // A flag its owner set (chattr +d: left out of backups).
        Case{"WithAFlagItsOwnerSet",
             [](const std::string& Settings, const std::string&, Mounts&) {
               const std::string File = Settings + "/user.ini";
               LayIni(File, Nobody, 0644);
               const int In = ::open(File.c_str(), O_RDONLY | O_CLOEXEC);
               int Flags = 0;
               const bool Set = ::ioctl(In, FS_IOC_GETFLAGS, &Flags) == 0 &&
                                (Flags |= FS_NODUMP_FL, ::ioctl(In, FS_IOC_SETFLAGS, &Flags) == 0);
               ::close(In);
               if (!Set) GTEST_SKIP() << "the test's file system keeps no such flags";
             },
             nullptr},
        // A file mounted over its name, as a container or a sandbox hands one
        // file in: no rename may take that name.
        Case{"MountedOverItsName",
             [](const std::string& Settings, const std::string& Root, Mounts& Mounted) {
               const std::string File = Settings + "/user.ini";
               LayIni(Root + "/handed-in.ini", Nobody, 0644);
               LayIni(File, Nobody, 0644);
               if (::mount((Root + "/handed-in.ini").c_str(), File.c_str(), nullptr, MS_BIND,
                           nullptr) != 0)
                 GTEST_SKIP() << "the system refused to mount a file";
               Mounted.push_back(File);
             },
             "handed-in.ini"}),
    [](const ::testing::TestParamInfo<Case>& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace updater
