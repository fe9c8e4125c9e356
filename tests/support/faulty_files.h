// A real file system with a test's hands on it, wrapped as SQLite's crash
// file system wraps the real one: chosen calls fail, a clock of the test's
// own, or the run cut short before an operation.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "platform/file_system.h"
#include "platform/system.h"

namespace updater::testing {

// Every call passed on to Inner: the ground for a wrapper that changes a few.
class WrappedFiles : public FileSystem {
 public:
  explicit WrappedFiles(FileSystem& Wrapped) : Inner(Wrapped) {}

  bool FileExists(const NativeString& Path) override { return Inner.FileExists(Path); }
  bool SameFile(const NativeString& A, const NativeString& B) override {
    return Inner.SameFile(A, B);
  }
  bool RenameFile(const NativeString& From, const NativeString& To) override {
    return Inner.RenameFile(From, To);
  }
  bool DeleteFileAt(const NativeString& Path) override { return Inner.DeleteFileAt(Path); }
  void RemoveLeftovers(const NativeString& Path) override { Inner.RemoveLeftovers(Path); }
  void FinishDeletion(const NativeString& Path) override { Inner.FinishDeletion(Path); }
  void FlushFile(const NativeString& Path) override { Inner.FlushFile(Path); }
  void FlushFolder(const NativeString& Folder) override { Inner.FlushFolder(Folder); }
  NativeString FinalPath(const NativeString& Path) override { return Inner.FinalPath(Path); }
  Nanoseconds WallClock() override { return Inner.WallClock(); }
  Nanoseconds SteadyClock() override { return Inner.SteadyClock(); }
  void Pause(Nanoseconds Length) override { Inner.Pause(Length); }
  Opened<FolderHold> LockFolder(const NativeString& Folder) override {
    return Inner.LockFolder(Folder);
  }
  Opened<ReadingFile> OpenForReading(const NativeString& File, bool Watch) override {
    return Inner.OpenForReading(File, Watch);
  }
  bool MayWrite(const NativeString& File, const FileFacts& Facts) override {
    return Inner.MayWrite(File, Facts);
  }
  std::unique_ptr<Temporary> CreateTemporary(const NativeString& File,
                                             const FileFacts* Like) override {
    return Inner.CreateTemporary(File, Like);
  }
  Opened<Temporary> CreateReplacement(const NativeString& File, const FileFacts& Facts) override {
    return Inner.CreateReplacement(File, Facts);
  }
  Outcome OverwriteInPlace(const NativeString& File, const FileFacts& Expected, uint64_t At,
                           const std::vector<std::string_view>& Pieces) override {
    return Inner.OverwriteInPlace(File, Expected, At, Pieces);
  }

 protected:
  FileSystem& Inner;
};

// The operations of a run that change something: a temporary made (the
// start of a recovery copy or a settings write), a rename, a deletion, a
// write in place, a program started. Act is called just before the one
// numbered Before (from 1; 0: never), and may end the process or throw.
struct CutPoint {
  int Before = 0;
  std::function<void()> Act;
  int Done = 0;

  void Step() {
    if (++Done == Before && Act) Act();
  }
};

// Chosen calls fail, and the run is cut where Cut says.
class FaultyFiles : public WrappedFiles {
 public:
  explicit FaultyFiles(FileSystem& Wrapped, CutPoint* Cut = nullptr)
      : WrappedFiles(Wrapped), Cutting(Cut) {}

  // "temporary", "rename", "delete": the 1-based call of that kind that fails.
  std::map<std::string, int> FailCall;

  bool RenameFile(const NativeString& From, const NativeString& To) override {
    Step();
    return !Fails("rename") && Inner.RenameFile(From, To);
  }
  bool DeleteFileAt(const NativeString& Path) override {
    Step();
    return !Fails("delete") && Inner.DeleteFileAt(Path);
  }
  std::unique_ptr<Temporary> CreateTemporary(const NativeString& File,
                                             const FileFacts* Like) override {
    Step();
    return Fails("temporary") ? nullptr : Inner.CreateTemporary(File, Like);
  }
  Opened<Temporary> CreateReplacement(const NativeString& File, const FileFacts& Facts) override {
    Step();
    return Fails("temporary") ? Opened<Temporary>{} : Inner.CreateReplacement(File, Facts);
  }
  Outcome OverwriteInPlace(const NativeString& File, const FileFacts& Expected, uint64_t At,
                           const std::vector<std::string_view>& Pieces) override {
    Step();
    return Inner.OverwriteInPlace(File, Expected, At, Pieces);
  }

 private:
  void Step() {
    if (Cutting != nullptr) Cutting->Step();
  }
  bool Fails(const std::string& Operation) {
    const auto It = FailCall.find(Operation);
    return ++Calls[Operation] == (It == FailCall.end() ? 0 : It->second);
  }

  CutPoint* Cutting;
  std::map<std::string, int> Calls;
};

// The system's services passed on to Inner, the start counted as an
// operation of the run's.
class CuttingSystem : public System {
 public:
  CuttingSystem(System& Wrapped, CutPoint& Cut) : Inner(Wrapped), Cutting(Cut) {}

  NativeString ExecutablePath() override { return Inner.ExecutablePath(); }
  std::vector<NativeString> Arguments() override { return Inner.Arguments(); }
  NativeString DocumentsFolder() override { return Inner.DocumentsFolder(); }
  AnsiCodePage CodePage() override { return Inner.CodePage(); }
  StartResult StartProgram(const NativeString& Program, const NativeString& Folder) override {
    Cutting.Step();
    return Inner.StartProgram(Program, Folder);
  }
  void ShowNotice(std::string_view Text) override { Inner.ShowNotice(Text); }
  void ShowError(const NativeString& Text) override { Inner.ShowError(Text); }

 private:
  System& Inner;
  CutPoint& Cutting;
};

}  // namespace updater::testing
