#include <windows.h>

#include "app/run.h"
#include "platform/platform_win32.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  updater::Win32Platform P;
  return updater::RunProcess(P);
}
