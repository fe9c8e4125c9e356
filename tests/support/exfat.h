// An exFAT file system, as on a USB stick, mounted through FUSE for a test:
// no renames that refuse to replace, no hard or symbolic links, no FIFOs, no
// permission bits, file times in whole seconds.
#pragma once

#include <string>

namespace updater::testing {

class ExfatMount {
 public:
  // Puts a fresh, empty exFAT file system over Folder (which may hold
  // files: they are hidden while it is mounted). Needs root, a loop device,
  // /dev/fuse and Debian's exfat-fuse and exfatprogs; without one of them,
  // Mounted() is false and Why() says what is missing.
  explicit ExfatMount(const std::string& Folder);
  ~ExfatMount();
  ExfatMount(const ExfatMount&) = delete;
  ExfatMount& operator=(const ExfatMount&) = delete;

  bool Mounted() const { return Reason.empty(); }
  const std::string& Why() const { return Reason; }

 private:
  std::string Folder;
  std::string Image;
  std::string Device;  // the loop device the image is attached to
  std::string Reason;
};

}  // namespace updater::testing
