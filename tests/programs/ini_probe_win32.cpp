// Lets the tests compare the updater's INI edit with the system's, under
// Wine, in whatever ANSI code page the process has. For every N.system.ini in
// the folder INI_PROBE_FOLDER: makes N.edited.ini from it with the updater's
// edit, as the Windows program makes it (the file read in this process's
// code page), and sets update/brelwick_restart to N in N.system.ini through
// the profile API; then writes N.system.dump and N.edited.dump (and
// N.original.dump for the file before either edit): every section, key and
// value as the profile API reads them back, in UTF-8, one "[section]" or
// "> key=value" a line (the mark, as a key may itself start with '['). In
// codepage.txt it writes the process's ANSI code page.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/system_win32.h"
#include "settings/ini_edit.h"
#include "tests/programs/helpers_win32.h"

namespace {

using helpers::Utf8;

// The strings of a double-NUL-terminated list.
std::vector<std::wstring> Strings(const std::vector<wchar_t>& Buffer, DWORD Length) {
  std::vector<std::wstring> Out;
  for (size_t I = 0; I < Length && Buffer[I] != L'\0';) {
    Out.emplace_back(&Buffer[I]);
    I += Out.back().size() + 1;
  }
  return Out;
}

std::string Dump(const std::wstring& File) {
  std::string Out;
  // Filled afresh by each call, which says how far: never cleared, as
  // clearing them for every section of every file was most of the probe's time.
  static std::vector<wchar_t> Names(1 << 20), Keys(1 << 20);
  const DWORD NamesLength = ::GetPrivateProfileSectionNamesW(
      Names.data(), static_cast<DWORD>(Names.size()), File.c_str());
  for (const std::wstring& Section : Strings(Names, NamesLength)) {
    Out += '[';
    Out += Utf8(Section);
    Out += "]\n";
    const DWORD KeysLength = ::GetPrivateProfileSectionW(
        Section.c_str(), Keys.data(), static_cast<DWORD>(Keys.size()), File.c_str());
    for (const std::wstring& Line : Strings(Keys, KeysLength)) Out += "> " + Utf8(Line) + "\n";
  }
  return Out;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const std::wstring Folder = helpers::Variable(L"INI_PROBE_FOLDER");
  if (Folder.empty()) return 2;
  WIN32_FIND_DATAW Found;
  const HANDLE Search = ::FindFirstFileW((Folder + L"\\*.system.ini").c_str(), &Found);
  if (Search == INVALID_HANDLE_VALUE) return 3;
  helpers::SaveFile(Folder + L"\\codepage.txt", std::to_string(::GetACP()));
  const updater::AnsiCodePage Ansi = updater::Win32System().CodePage();
  int Failures = 0;
  do {
    const std::wstring Name(Found.cFileName);
    const std::wstring Stem = Folder + L"\\" + Name.substr(0, Name.size() - 11);
    helpers::SaveFile(Stem + L".original.dump", Dump(Stem + L".system.ini"));
    const std::string Before = helpers::LoadFile(Stem + L".system.ini");
    helpers::SaveFile(
        Stem + L".edited.ini",
        updater::ApplyIniSplice(
            Before, updater::PlanIniEdit(Before, "update", "brelwick_restart", "N", Ansi)));
    if (!::WritePrivateProfileStringW(L"update", L"brelwick_restart", L"N",
                                      (Stem + L".system.ini").c_str())) {
      ++Failures;
    }
    helpers::SaveFile(Stem + L".system.dump", Dump(Stem + L".system.ini"));
    helpers::SaveFile(Stem + L".edited.dump", Dump(Stem + L".edited.ini"));
  } while (::FindNextFileW(Search, &Found));
  ::FindClose(Search);
  return Failures == 0 ? 0 : 1;
}
