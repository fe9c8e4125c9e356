// Reads a program's resources back through the system, under Wine: writes to
// RESOURCE_PROBE_OUTPUT the fixed file and product versions of the program
// named by RESOURCE_PROBE_FILE, then its manifest.
#include <windows.h>

#include <string>
#include <vector>

#include "tests/programs/helpers_win32.h"

namespace {

using helpers::Variable;

std::string Version(DWORD High, DWORD Low) {
  return std::to_string(HIWORD(High)) + "." + std::to_string(LOWORD(High)) + "." +
         std::to_string(HIWORD(Low)) + "." + std::to_string(LOWORD(Low));
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const std::wstring File = Variable(L"RESOURCE_PROBE_FILE");
  std::string Out;

  DWORD Ignored = 0;
  // The size is zero when the file has no version resource or cannot be read, and the empty block
  // then ends the run with status 2.
  std::vector<char> Block(::GetFileVersionInfoSizeW(File.c_str(), &Ignored));
  VS_FIXEDFILEINFO* Fixed = nullptr;
  UINT Length = 0;
  // The root path "\\" asks for the fixed VS_FIXEDFILEINFO part, and Fixed then points into Block.
  if (Block.empty() ||
      !::GetFileVersionInfoW(File.c_str(), 0, static_cast<DWORD>(Block.size()), Block.data()) ||
      !::VerQueryValueW(Block.data(), L"\\", reinterpret_cast<void**>(&Fixed), &Length)) {
    return 2;
  }
  Out += "file " + Version(Fixed->dwFileVersionMS, Fixed->dwFileVersionLS) + "\n";
  Out += "product " + Version(Fixed->dwProductVersionMS, Fixed->dwProductVersionLS) + "\n";

  const HMODULE Module = ::LoadLibraryExW(File.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  // Resource type 24 is RT_MANIFEST, and ID 1 is the manifest a program is started with.
  const HRSRC Manifest = ::FindResourceW(Module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  if (Manifest == nullptr) return 3;
  const char* Text = static_cast<const char*>(::LockResource(::LoadResource(Module, Manifest)));
  // Copied by its size, as resource data carries no terminating NUL.
  Out.append(Text, ::SizeofResource(Module, Manifest));

  return helpers::SaveFile(Variable(L"RESOURCE_PROBE_OUTPUT"), Out) ? 0 : 4;
}
