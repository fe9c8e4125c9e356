// The message boxes of another process, as a user finds them on the screen:
// shared by the UI driver and the Windows tests, which read each box and
// press its OK.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace helpers {

inline std::wstring TextOf(HWND Window) {
  std::wstring Text(static_cast<size_t>(::GetWindowTextLengthW(Window)) + 1, L'\0');
  Text.resize(
      static_cast<size_t>(::GetWindowTextW(Window, Text.data(), static_cast<int>(Text.size()))));
  return Text;
}

inline std::wstring ClassOf(HWND Window) {
  wchar_t Class[64] = {};
  ::GetClassNameW(Window, Class, 64);
  return Class;
}

// The dialog boxes Process shows: its visible top-level windows of the
// dialog class, which MessageBoxW makes.
inline std::vector<HWND> BoxesOf(DWORD Process) {
  struct Search {
    DWORD Process;
    std::vector<HWND> Found;
  } Boxes{Process, {}};
  ::EnumWindows(
      [](HWND Window, LPARAM Param) -> BOOL {
        auto* S = reinterpret_cast<Search*>(Param);
        DWORD Owner = 0;
        ::GetWindowThreadProcessId(Window, &Owner);
        if (Owner == S->Process && ClassOf(Window) == L"#32770" && ::IsWindowVisible(Window))
          S->Found.push_back(Window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&Boxes));
  return Boxes.Found;
}

// The controls of a box: its text, icon and buttons.
inline std::vector<HWND> ControlsOf(HWND Box) {
  std::vector<HWND> Children;
  ::EnumChildWindows(
      Box,
      [](HWND Child, LPARAM Param) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(Param)->push_back(Child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&Children));
  return Children;
}

}  // namespace helpers
