// The updater's notice, shown the way the updater shows it (same system
// services, same manifest) but without restricting where DLLs come from: the
// control for the planted-DLL test under Wine.
#include <windows.h>

#include "platform/system_win32.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  updater::Win32System Sys;
  Sys.ShowNotice("notice");
  return 0;
}
