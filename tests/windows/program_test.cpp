// The Updater.exe these tests run, as a file, and the test program itself:
// the updater is of the test program's width (the 32-bit test program runs
// the 32-bit updater), carries its own manifest and version block as the
// build made them (MSYS2's compiler links a default manifest into every
// program: it must not take the updater's place), is found by a full path,
// and a crash in the run shows no box.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/windows/support/install.h"

namespace updater::windows_testing {
namespace {

// The machine a program's PE header names (IMAGE_FILE_MACHINE_…); 0 where
// the file is not a PE program.
WORD MachineOf(const std::string& Bytes) {
  if (Bytes.size() < 0x40 || Bytes.compare(0, 2, "MZ") != 0) return 0;
  DWORD At = 0;
  std::memcpy(&At, Bytes.data() + 0x3c, sizeof At);
  if (Bytes.size() < size_t{At} + 6 || Bytes.compare(At, 4, std::string("PE\0\0", 4)) != 0)
    return 0;
  WORD Machine = 0;
  std::memcpy(&Machine, Bytes.data() + At + 4, sizeof Machine);
  return Machine;
}

// The smallest header of a program for Machine, for the check's own rows.
std::string HeaderFor(WORD Machine) {
  std::string Bytes(0x100, '\0');
  Bytes[0] = 'M';
  Bytes[1] = 'Z';
  Bytes[0x3c] = static_cast<char>(0x80);
  Bytes.replace(0x80, 4, std::string("PE\0\0", 4));
  std::memcpy(Bytes.data() + 0x84, &Machine, sizeof Machine);
  return Bytes;
}

WORD OwnMachine() {
  const auto* Image = reinterpret_cast<const BYTE*>(::GetModuleHandleW(nullptr));
  const auto* Dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(Image);
  return reinterpret_cast<const IMAGE_NT_HEADERS*>(Image + Dos->e_lfanew)->FileHeader.Machine;
}

// What a program's manifest and version block lack of what the updater's
// must say; empty where they say it all.
std::vector<std::string> WhatItLacks(const std::wstring& File) {
  std::vector<std::string> Lacks;
  const HMODULE Module = ::LoadLibraryExW(
      File.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (Module == nullptr) return {"cannot be read as a program"};
  // One manifest, the one the loader reads for a program (id 1), in one
  // language: a default manifest linked beside it would be a second.
  std::vector<WORD> Languages;
  ::EnumResourceLanguagesW(
      Module, MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1),
      [](HMODULE, LPCWSTR, LPCWSTR, WORD Language, LONG_PTR Into) -> BOOL {
        reinterpret_cast<std::vector<WORD>*>(Into)->push_back(Language);
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&Languages));
  if (Languages.size() != 1)
    Lacks.push_back("one manifest (" + std::to_string(Languages.size()) + ")");
  std::string Manifest;
  if (const HRSRC Found = ::FindResourceW(Module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
    const char* Text = static_cast<const char*>(::LockResource(::LoadResource(Module, Found)));
    if (Text != nullptr) Manifest.assign(Text, ::SizeofResource(Module, Found));
  }
  ::FreeLibrary(Module);
  for (
      const char* Part :
      {R"(name="Updater" version="1.0.0.0")",
       R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)",
       R"(<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>)",
       R"(<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2</dpiAwareness>)",
       R"(<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true/pm</dpiAware>)"}) {
    if (Manifest.find(Part) == std::string::npos) Lacks.push_back(Part);
  }
  DWORD Ignored = 0;
  std::vector<char> Block(::GetFileVersionInfoSizeW(File.c_str(), &Ignored));
  VS_FIXEDFILEINFO* Fixed = nullptr;
  UINT Length = 0;
  if (Block.empty() ||
      !::GetFileVersionInfoW(File.c_str(), 0, static_cast<DWORD>(Block.size()), Block.data()) ||
      !::VerQueryValueW(Block.data(), L"\\", reinterpret_cast<void**>(&Fixed), &Length) ||
      Fixed->dwFileVersionMS != MAKELONG(0, 1) || Fixed->dwFileVersionLS != 0 ||
      Fixed->dwProductVersionMS != MAKELONG(0, 1) || Fixed->dwProductVersionLS != 0)
    Lacks.push_back("the version block of 1.0.0.0");
  return Lacks;
}

// The updater is the test program's width: a 64-bit test program runs the
// 64-bit updater, a 32-bit one (the windows-x86 preset, in MSYS2's MINGW32
// shell) the 32-bit one. The check's own rows: headers made for each machine.
TEST(WindowsProgram, UpdaterIsOfTheTestProgramsWidth) {
  const WORD Own = OwnMachine();
  EXPECT_EQ(Own, sizeof(void*) == 8 ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386);
  EXPECT_EQ(MachineOf(ReadFile(BuiltProgram(WINDOWS_UPDATER))), Own)
      << Utf8(BuiltProgram(WINDOWS_UPDATER)) << " is not of this test program's width: build "
      << "both in one preset, in its own MSYS2 shell";
  EXPECT_EQ(MachineOf(HeaderFor(IMAGE_FILE_MACHINE_I386)), IMAGE_FILE_MACHINE_I386);
  EXPECT_EQ(MachineOf(HeaderFor(IMAGE_FILE_MACHINE_AMD64)), IMAGE_FILE_MACHINE_AMD64);
  EXPECT_EQ(MachineOf("MZ not a program"), 0);
}

// Read back through the system: the updater's manifest (asInvoker, long
// paths, per-monitor DPI awareness) is its only one, with its version block;
// a program built without them (the fixture) is told apart.
TEST(WindowsProgram, CarriesItsManifestAndVersionBlock) {
  EXPECT_EQ(WhatItLacks(BuiltProgram(WINDOWS_UPDATER)), std::vector<std::string>{});
  EXPECT_NE(WhatItLacks(BuiltProgram(WINDOWS_FIXTURE)), std::vector<std::string>{});
}

// The programs the tests run are named by full paths with no "." or ".."
// in them, which a \\?\ path would take literally.
TEST(WindowsProgram, BuiltProgramsHaveFullPaths) {
  for (const std::wstring& Path : {BuiltProgram(WINDOWS_UPDATER), BuiltProgram(WINDOWS_FIXTURE)}) {
    SCOPED_TRACE(Utf8(Path));
    EXPECT_EQ(Path.find(L"\\..\\"), std::wstring::npos);
    EXPECT_EQ(Path.find(L"\\.\\"), std::wstring::npos);
    EXPECT_TRUE(Exists(Path));
    EXPECT_TRUE(Exists(L"\\\\?\\" + Path));
  }
}

// A crash shows no box: not in this program, nor in those it starts (the
// error mode is inherited), where an error report's box would hold the run
// until ctest's time limit with the Documents setting pointed away.
TEST(WindowsProgram, CrashesShowNoBox) {
  const UINT Mode = ::GetErrorMode();
  EXPECT_NE(Mode & SEM_NOGPFAULTERRORBOX, 0u);
  EXPECT_NE(Mode & SEM_FAILCRITICALERRORS, 0u);
}

}  // namespace
}  // namespace updater::windows_testing
