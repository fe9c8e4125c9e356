#include "tests/support/exfat.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/process.h"

namespace updater::testing {
namespace {

// Runs a system tool to its end; its standard output, or nothing when it failed.
bool Tool(const std::string& Program, const std::vector<std::string>& Arguments,
          std::string* Output = nullptr) {
  RunOptions O;
  O.Arguments = Arguments;
  O.Environment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  O.Seconds = 60;
  const RunResult R = RunProgram(Program, O);
  if (Output) *Output = R.Output;
  return R.ExitStatus == 0;
}

}  // namespace

ExfatMount::ExfatMount(const std::string& Mountpoint) : Folder(Mountpoint) {
  if (::geteuid() != 0) {
    Reason = "mounting a file system needs root";
    return;
  }
  // What differs on exFAT is the file system's answers, not the program's
  // use of memory: the plain build runs these cases.
  if (SanitizedBuild) {
    Reason = "the sanitizers' build leaves the exFAT cases to the plain build";
    return;
  }
  for (const char* Needed : {MKFS_EXFAT, MOUNT_EXFAT, LOSETUP}) {
    if (std::string(Needed).empty() || ::access(Needed, X_OK) != 0) {
      Reason = "exfat-fuse, exfatprogs or losetup is not installed";
      return;
    }
  }
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    Reason = "this machine has no /dev/fuse";
    return;
  }
  // In memory where the system has it: every flush on the file system reaches
  // the image, and the tests flush often.
  const std::string Base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
  Image = Base + "/updater-exfat-" + std::to_string(::getpid()) + "-" +
          std::to_string(reinterpret_cast<uintptr_t>(this)) + ".img";
  std::ofstream(Image).close();
  std::filesystem::resize_file(Image, 64 << 20);
  if (!Tool(MKFS_EXFAT, {Image})) {
    Reason = "mkfs.exfat failed";
    return;
  }
  // Two test processes may ask for a free loop device at once, and one of
  // them then finds it taken: it asks again.
  bool Attached = false;
  for (int Attempt = 0; Attempt < 5 && !Attached; ++Attempt)
    Attached = Tool(LOSETUP, {"--show", "-f", Image}, &Device) && !Device.empty();
  if (!Attached) {
    Reason = "no loop device could be had";
    Device.clear();
    return;
  }
  if (Device.back() == '\n') Device.pop_back();
  // The file system's process outlives the mount command; it must not become
  // ours, where the tests wait for everything a run leaves behind.
  int Adopting = 0;
  ::prctl(PR_GET_CHILD_SUBREAPER, &Adopting);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  if (!Tool(MOUNT_EXFAT, {"-o", "nonempty", Device, Folder})) Reason = "mount.exfat-fuse failed";
  ::prctl(PR_SET_CHILD_SUBREAPER, Adopting);
}

ExfatMount::~ExfatMount() {
  if (Mounted()) Tool("/bin/umount", {Folder});
  if (!Device.empty()) Tool(LOSETUP, {"-d", Device});
  if (!Image.empty()) std::filesystem::remove(Image);
}

}  // namespace updater::testing
