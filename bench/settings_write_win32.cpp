// One settings write on Windows (run under Wine by bench/run.sh): lays out a
// user.ini of the given size, a [ui] section of distinct keys and [update]
// last, then sets update/brelwick_restart=N with the system's profile writer
// ("profile") or the updater's own ("updater"), and prints the seconds the
// write took and how far it raised the process's peak resident memory, in
// bytes (after a first write into a small file, which the figures leave out).
//   settings_write_bench profile|updater MIB FILE
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/file_system_win32.h"
#include "platform/system_win32.h"
#include "settings/settings_write.h"

namespace {

// Under Wine, the Linux process this program runs in: its /proc folder, as a
// Windows path. (A file opened as /proc/self is the wineserver's.) Found by
// its command line, which holds this program's own.
std::wstring OwnProc(const std::wstring& Tail) {
  std::string Mine;
  for (wchar_t C : Tail) Mine += static_cast<char>(C);
  WIN32_FIND_DATAW Found;
  const HANDLE Search = ::FindFirstFileW(L"Z:\\proc\\*", &Found);
  std::wstring Out;
  do {
    const std::wstring Folder = std::wstring(L"Z:\\proc\\") + Found.cFileName;
    if (Found.cFileName[0] < L'0' || Found.cFileName[0] > L'9') continue;
    const HANDLE In = ::CreateFileW((Folder + L"\\cmdline").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    std::string Line(1 << 14, '\0');
    DWORD Got = 0;
    ::ReadFile(In, Line.data(), static_cast<DWORD>(Line.size()), &Got, nullptr);
    ::CloseHandle(In);
    Line.resize(Got);
    for (char& C : Line) C = C == '\0' ? ' ' : C;
    if (Line.find("settings_write_bench") != std::string::npos &&
        Line.find(Mine) != std::string::npos)
      Out = Folder;
  } while (Out.empty() && ::FindNextFileW(Search, &Found));
  ::FindClose(Search);
  return Out;
}

// "VmRSS" (now) or "VmHWM" (the peak since the last reset) of Proc, in bytes.
size_t Resident(const std::wstring& Proc, const char* Field) {
  const HANDLE In = ::CreateFileW((Proc + L"\\status").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  std::string Status(1 << 16, '\0');
  DWORD Got = 0;
  ::ReadFile(In, Status.data(), static_cast<DWORD>(Status.size()), &Got, nullptr);
  ::CloseHandle(In);
  Status.resize(Got);
  const size_t At = Status.find(std::string(Field) + ":");
  return At == std::string::npos ? 0 : std::stoull(Status.substr(At + 6)) << 10;
}

// The peak brought down to the present: the start-up's own hides nothing.
bool ResetPeak(const std::wstring& Proc) {
  const HANDLE Out = ::CreateFileW((Proc + L"\\clear_refs").c_str(), GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD Written = 0;
  const bool Ok = Out != INVALID_HANDLE_VALUE && ::WriteFile(Out, "5", 1, &Written, nullptr);
  ::CloseHandle(Out);
  return Ok;
}

// Written a line at a time, so that laying it out raises no peak of its own.
bool LayOut(const std::wstring& File, size_t Bytes) {
  const HANDLE Out = ::CreateFileW(File.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  if (Out == INVALID_HANDLE_VALUE) return false;
  bool Ok = true;
  const auto Put = [&](const std::string& Text) {
    DWORD Written = 0;
    Ok = Ok && ::WriteFile(Out, Text.data(), static_cast<DWORD>(Text.size()), &Written, nullptr);
    return Text.size();
  };
  size_t Done = Put("[ui]\r\n");
  for (size_t Line = 0; Done < Bytes; ++Line) {
    const std::string Number = std::to_string(Line);
    Done += Put("recent" + Number + "=C:\\Users\\user\\Documents\\selection\\project-" + Number +
                ".sel\r\n");
  }
  Put("[update]\r\nbrelwick_restart=Y\r\n");
  return ::CloseHandle(Out) && Ok;
}

bool EndsWith(const std::wstring& File, const std::string& Tail) {
  const HANDLE In = ::CreateFileW(File.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (In == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER Size = {};
  ::GetFileSizeEx(In, &Size);
  std::string Last(Tail.size(), '\0');
  LARGE_INTEGER At;
  At.QuadPart = Size.QuadPart - static_cast<LONGLONG>(Tail.size());
  DWORD Got = 0;
  const bool Ok = ::SetFilePointerEx(In, At, nullptr, FILE_BEGIN) &&
                  ::ReadFile(In, Last.data(), static_cast<DWORD>(Last.size()), &Got, nullptr) &&
                  Got == Last.size() && Last == Tail;
  ::CloseHandle(In);
  return Ok;
}

}  // namespace

int wmain(int Count, wchar_t** Arguments) {
  if (Count != 4) return 2;
  const std::wstring Writer = Arguments[1];
  const std::wstring File = Arguments[3];
  if (!LayOut(File, static_cast<size_t>(std::stoul(Arguments[2])) << 20)) return 3;

  const auto Write = [&](const std::wstring& Path) {
    if (Writer == L"profile")
      return ::WritePrivateProfileStringW(L"update", L"brelwick_restart", L"N", Path.c_str()) != 0;
    updater::Win32FileSystem Files;
    return updater::WriteIniKey(Files, Path, "update", "brelwick_restart", "N",
                                updater::Win32System().CodePage());
  };
  if (Writer != L"profile" && Writer != L"updater") return 2;
  // A first write into a small file, so that what the system sets up on
  // first use is not counted.
  const std::wstring Small = File + L".small";
  if (!LayOut(Small, 0) || !Write(Small)) return 4;
  ::DeleteFileW(Small.c_str());

  const std::wstring Proc = OwnProc(Writer + L" " + Arguments[2] + L" " + File);
  if (Proc.empty() || !ResetPeak(Proc)) return 6;
  const size_t Before = Resident(Proc, "VmRSS");
  LARGE_INTEGER Frequency, Start, End;
  ::QueryPerformanceFrequency(&Frequency);
  ::QueryPerformanceCounter(&Start);
  if (!Write(File)) return 4;
  ::QueryPerformanceCounter(&End);
  const size_t Highest = Resident(Proc, "VmHWM");
  if (!EndsWith(File, "brelwick_restart=N\r\n")) return 5;
  std::printf(
      "%.6f %zu\n",
      static_cast<double>(End.QuadPart - Start.QuadPart) / static_cast<double>(Frequency.QuadPart),
      Highest > Before ? Highest - Before : 0);
  return 0;
}
