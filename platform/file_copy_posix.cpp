/*
 * Copies a file's bytes on POSIX systems. WriteAll loops until every byte is written, retrying on
 * EINTR. CopyContents first lets the kernel copy until it returns 0 or refuses, then reads and
 * writes the rest by hand, counting both kinds of transfer against Size.
 */
#include "platform/file_copy_posix.h"

#include <unistd.h>

#include <cerrno>

#include "platform/sizes.h"

namespace updater {

ssize_t CopyFileRange(int In, int Out, size_t Length) {
  return ::copy_file_range(In, nullptr, Out, nullptr, Length, 0);
}

bool WriteAll(int Out, std::string_view Data) {
  while (!Data.empty()) {
    const ssize_t Written = ::write(Out, Data.data(), Data.size());
    if (Written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A short write drops only what went out, and the loop writes the rest.
    Data.remove_prefix(static_cast<size_t>(Written));
  }
  return true;
}

bool CopyContents(int In, int Out, size_t Size, KernelCopy Copy) {
  size_t Done = 0;
  bool Kernel = true;
  while (Kernel) {
    const ssize_t Moved = Copy(In, Out, LargestTransfer);
    if (Moved > 0) {
      Done += static_cast<size_t>(Moved);
    } else if (Moved == 0) {
      Kernel = false;  // the end, or a file system that copies nothing: read tells
    } else if (errno != EINTR) {
      // Across file systems or on one that cannot do it: copy by hand.
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
          errno != EPERM)
        return false;
      // These errors mean the kernel cannot copy here, so the copy goes on by hand; any other
      // error fails.
      Kernel = false;
    }
  }
  for (;;) {
    char Buffer[StackPiece];
    const ssize_t Got = ::read(In, Buffer, sizeof Buffer);
    if (Got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // At end of file, a total other than Size means the file grew or shrank meanwhile.
    if (Got == 0) return Done == Size;
    if (!WriteAll(Out, std::string_view(Buffer, static_cast<size_t>(Got)))) return false;
    Done += static_cast<size_t>(Got);
  }
}

}  // namespace updater
