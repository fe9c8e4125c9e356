// The file operations of the seam, once for both systems, over the file
// primitives of the system the program is built for.
#include "platform/platform.h"

#include "platform/waits.h"

namespace updater {
namespace {

// Section, key and value names are ASCII on every system.
std::string Ascii(const NativeString& Text) {
  // Narrows each code unit by a plain cast, so only ASCII text comes through unchanged.
  std::string Out;
  for (const NativeChar C : Text) Out += static_cast<char>(C);
  return Out;
}

}  // namespace

bool Platform::FileExists(const NativeString& Path) { return Files().FileExists(Path); }

bool Platform::CopyFileTo(const NativeString& From, const NativeString& To) {
  FileSystem& F = Files();
  // F keeps the opened file as its current one: Facts, CopyToTemporary and CloseReading take no
  // path and act on it. A failed open leaves To untouched.
  if (F.OpenForReading(From) != Outcome::Done) return false;
  FileFacts Like;
  Deadline Wait(F, CopyBound);
  // If Facts fails, ReplaceWhole is never called; otherwise the temporary beside To is made like
  // From and filled with Like.Size bytes.
  const bool Copied = F.Facts(Like) && Outcome::Done == ReplaceWhole(F, Wait, To, &Like, [&] {
                                         return F.CopyToTemporary(Like.Size);
                                       });
  // Reached on success and failure alike once the open has succeeded, so the reading file is
  // always closed.
  F.CloseReading();
  return Copied;
}

bool Platform::RenameFile(const NativeString& From, const NativeString& To) {
  return Files().RenameFile(From, To);
}

bool Platform::DeleteFileAt(const NativeString& Path) { return Files().DeleteFileAt(Path); }

void Platform::RemoveLeftovers(const NativeString& Path) { Files().RemoveLeftovers(Path); }

bool Platform::SameFile(const NativeString& A, const NativeString& B) {
  return Files().SameFile(A, B);
}

void Platform::FlushFile(const NativeString& Path) { Files().FlushFile(Path); }

void Platform::FlushFolder(const NativeString& Folder) { Files().FlushFolder(Folder); }

FolderLock Platform::HoldFolder(const NativeString& Folder) {
  // Another run's hold is waited on for at most InstallFolderBound.
  Deadline Wait(Files(), InstallFolderBound);
  return FolderLock(Files(), Wait, Folder);
}

void Platform::WriteIniString(const NativeString& Path, const NativeString& Section,
                              const NativeString& Key, const NativeString& Value) {
  // Section, key and value are narrowed to ASCII and written with the file system's code page.
  WriteIniKey(Files(), Path, Ascii(Section), Ascii(Key), Ascii(Value), Files().CodePage());
}

}  // namespace updater
