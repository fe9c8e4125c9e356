#include <windows.h>

#include "app/run.h"
#include "platform/file_system_win32.h"
#include "platform/system_win32.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // First of all: the install folder is the one place a planted DLL would be
  // looked for, and the notices load DLLs on demand.
  updater::RestrictDllSearchToSystem();
  updater::Win32System Sys;
  updater::Win32FileSystem Files;
  return updater::RunProcess(Sys, Files);
}
