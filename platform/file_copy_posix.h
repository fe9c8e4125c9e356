// Writing and copying a file's bytes on POSIX systems, with the kernel's copy where it
// does the work and read/write where it does not.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

namespace updater {

// Writes all of Data to Out, however many writes it takes. False on failure.
bool WriteAll(int Out, std::string_view Data);

// Copies up to Length bytes from In to Out at both files' own offsets, as
// copy_file_range(2) does: the bytes moved, 0, or -1 with errno set.
using KernelCopy = ssize_t (*)(int In, int Out, size_t Length);

// copy_file_range(2) itself.
ssize_t CopyFileRange(int In, int Out, size_t Length);

// Copies the rest of In, a regular file of Size bytes, to Out. A 0 from the
// kernel's copy is not taken for the end of the file (some file systems
// answer 0 where they cannot copy): read/write goes on to the real end.
// False on any failure, and when the bytes copied are not Size (the file
// changed meanwhile), so that nothing short passes for a whole copy.
bool CopyContents(int In, int Out, size_t Size, KernelCopy Copy = CopyFileRange);

}  // namespace updater
