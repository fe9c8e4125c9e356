// Asks the Windows program's own file layer (platform/file_system_win32.cpp)
// where the chain of links at a path ends, as the settings write asks it
// before it writes: for the tests under Wine that lay the links out from
// Linux. Saves the answer for the path FINAL_PATH_OF, in UTF-8, as the file
// FINAL_PATH_ANSWER: empty where the chain cannot be followed. Exit status 2
// where a setting is missing or the answer could not be saved.
#include <windows.h>

#include <string>

#include "platform/file_system_win32.h"
#include "tests/programs/helpers_win32.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const std::wstring Path = helpers::Variable(L"FINAL_PATH_OF");
  const std::wstring Answer = helpers::Variable(L"FINAL_PATH_ANSWER");
  if (Path.empty() || Answer.empty()) return 2;
  updater::Win32FileSystem Files;
  return helpers::SaveFile(Answer, helpers::Utf8(Files.FinalPath(Path))) ? 0 : 2;
}
