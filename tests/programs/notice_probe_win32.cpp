// The updater's notice, shown the way the updater shows it (same platform
// layer, same manifest) but without restricting where DLLs come from: the
// control for the planted-DLL test under Wine.
#include <windows.h>

#include "platform/platform_win32.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  updater::Win32Platform P;
  P.ShowNotice("notice");
  return 0;
}
