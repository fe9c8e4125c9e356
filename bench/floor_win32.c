/* The floor for the Windows updater's typical run: the same Win32 calls in the
 * same order, and nothing else, in C, with the updater's manifest and linked
 * as it is (no stack protector, no C++ runtime). Started as
 * `floor_win32 brelwick` from an install folder holding brelwick.exe,
 * brelwick.exe.old, brelwick.exe~ and dorn.exe, with
 * Documents\tolvimera\user.ini holding "brelwick_restart=Y" (the benchmark
 * lays this out, the settings left alone or written a moment before). Started without the argument,
 * as the program it launches is, it only looks for the two executables, as the updater does. */
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

static wchar_t Dir[MAX_PATH];

static const wchar_t* In(const wchar_t* Name) {
  static wchar_t Path[4][MAX_PATH];
  static int Next;
  wchar_t* Out = Path[Next++ % 4];
  wcscpy(Out, Dir);
  wcscat(Out, Name);
  return Out;
}

static BOOL IsFile(const wchar_t* Path) {
  const DWORD Attributes = GetFileAttributesW(Path);
  return Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

static void RemoveFile(const wchar_t* Path) {
  SetFileAttributesW(Path, FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(Path);
}

static HANDLE Examine(const wchar_t* Path) {
  return CreateFileW(Path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
}

static BOOL SameFile(const wchar_t* A, const wchar_t* B) {
  BY_HANDLE_FILE_INFORMATION Info[2];
  const wchar_t* Paths[2] = {A, B};
  for (int I = 0; I < 2; ++I) {
    const HANDLE File = Examine(Paths[I]);
    if (File == INVALID_HANDLE_VALUE) return FALSE;
    const BOOL Known = GetFileInformationByHandle(File, &Info[I]);
    CloseHandle(File);
    if (!Known) return FALSE;
  }
  return Info[0].dwVolumeSerialNumber == Info[1].dwVolumeSerialNumber &&
         Info[0].nFileIndexHigh == Info[1].nFileIndexHigh &&
         Info[0].nFileIndexLow == Info[1].nFileIndexLow;
}

/* The path the system gives Path's file or folder, links resolved. */
static BOOL FinalPath(const wchar_t* Path, wchar_t* Out) {
  const HANDLE File = Examine(Path);
  if (File == INVALID_HANDLE_VALUE) return FALSE;
  const DWORD Length = GetFinalPathNameByHandleW(File, Out, MAX_PATH, VOLUME_NAME_DOS);
  CloseHandle(File);
  return Length > 0 && Length < MAX_PATH;
}

/* Our own runs one at a time: a mutex named for the folder, held. */
static HANDLE LockFolder(const wchar_t* Folder) {
  wchar_t Key[MAX_PATH];
  wcscpy(Key, Folder);
  const size_t Length = wcslen(Key);
  if (Length > 1 && Key[Length - 1] == L'\\' && Key[Length - 2] != L':') Key[Length - 1] = 0;
  CharUpperBuffW(Key, (DWORD)wcslen(Key));
  uint64_t Hash = 14695981039346656037ULL;
  for (const wchar_t* C = Key; *C; ++C) Hash = (Hash ^ (uint16_t)*C) * 1099511628211ULL;
  wchar_t Name[64];
  wsprintfW(Name, L"Local\\Floor.Folder.%08X%08X", (unsigned)(Hash >> 32), (unsigned)Hash);
  const HANDLE Lock = CreateMutexW(NULL, FALSE, Name);
  if (Lock == NULL || WaitForSingleObject(Lock, 0) != WAIT_OBJECT_0) return NULL;
  return Lock;
}

static void UnlockFolder(HANDLE Lock) {
  ReleaseMutex(Lock);
  CloseHandle(Lock);
}

static uint64_t Ticks(FILETIME Time) {
  return (uint64_t)Time.dwHighDateTime << 32 | Time.dwLowDateTime;
}

int WINAPI wWinMain(HINSTANCE Instance, HINSTANCE Previous, PWSTR Arguments, int Show) {
  (void)Instance, (void)Previous, (void)Arguments, (void)Show;
  typedef BOOL(WINAPI * SetDefaultDllDirectoriesCall)(DWORD);
  const HMODULE Kernel = GetModuleHandleW(L"kernel32.dll");
  const SetDefaultDllDirectoriesCall Restrict =
      (SetDefaultDllDirectoriesCall)(void (*)(void))GetProcAddress(Kernel,
                                                                   "SetDefaultDllDirectories");
  if (Restrict == NULL || !Restrict(LOAD_LIBRARY_SEARCH_SYSTEM32)) SetDllDirectoryW(L"");
  GetModuleFileNameW(NULL, Dir, MAX_PATH);
  wcsrchr(Dir, L'\\')[1] = 0;

  /* Backup recovery: both executables are there. */
  IsFile(In(L"brelwick.exe"));
  IsFile(In(L"dorn.exe"));
  const wchar_t* Line = GetCommandLineW();
  const size_t Length = wcslen(Line);
  if (Length < 9 || wcscmp(Line + Length - 9, L" brelwick") != 0) return 0;

  /* Staged swap, the install folder held: the backup goes only when the
   * executable is another file. */
  const wchar_t *Current = In(L"brelwick.exe"), *Backup = In(L"brelwick.exe.old"),
                *Staged = In(L"brelwick.exe~");
  const HANDLE Install = LockFolder(Dir);
  if (Install == NULL) return 2;
  /* What a run cut short left of a copy or a deletion (a file moved aside
   * that will not go stays). */
  wchar_t Leftover[MAX_PATH + 16];
  for (int I = 0; I < 2; ++I) {
    wcscpy(Leftover, I == 0 ? Current : Backup);
    RemoveFile(wcscat(Leftover, L".partial"));
    wcscpy(Leftover, I == 0 ? Current : Backup);
    DeleteFileW(wcscat(Leftover, L".deleting"));
  }
  /* The backup's name freed first, then the file deleted under a name of
   * our own: a reader sharing its deletion keeps only that name. */
  if (IsFile(Backup) && IsFile(Current) && !SameFile(Current, Backup)) {
    wchar_t Aside[MAX_PATH + 16];
    wcscat(wcscpy(Aside, Backup), L".deleting");
    if (!MoveFileExW(Backup, Aside, MOVEFILE_WRITE_THROUGH) || !DeleteFileW(Aside)) return 2;
  }
  if (IsFile(Staged) && !SameFile(Staged, Current)) {
    /* The staged executable's bytes on the disk first. */
    const HANDLE New =
        CreateFileW(Staged, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (New != INVALID_HANDLE_VALUE) {
      FlushFileBuffers(New);
      CloseHandle(New);
    }
    MoveFileExW(Current, Backup, MOVEFILE_WRITE_THROUGH);
    MoveFileExW(Staged, Current, MOVEFILE_WRITE_THROUGH);
  }
  UnlockFolder(Install);

  /* Restart flag: the file and its folder as the system names them. */
  wchar_t Ini[MAX_PATH], File[MAX_PATH], Folder[MAX_PATH], Partial[MAX_PATH + 8];
  if (FAILED(SHGetFolderPathW(NULL, CSIDL_PERSONAL, NULL, SHGFP_TYPE_CURRENT, Ini))) return 3;
  wcscat(Ini, L"\\tolvimera\\user.ini");
  CPINFO CodePage;
  GetCPInfo(CP_ACP, &CodePage);
  LARGE_INTEGER Count, Frequency;
  QueryPerformanceCounter(&Count);
  QueryPerformanceFrequency(&Frequency);
  if (GetFileAttributesW(Ini) == INVALID_FILE_ATTRIBUTES || !FinalPath(Ini, File)) return 3;
  wcscpy(Folder, File);
  *wcsrchr(Folder, L'\\') = 0;
  const HANDLE Lock = LockFolder(Folder);
  if (Lock == NULL) return 4;

  /* One read, others kept from writing, checked by the file's facts before
   * and after; read so, a file that is not empty needs no second look. */
  const HANDLE Read = CreateFileW(File, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, NULL);
  if (Read == INVALID_HANDLE_VALUE || GetFileType(Read) != FILE_TYPE_DISK) return 5;
  typedef void(WINAPI * PreciseCall)(LPFILETIME);
  const PreciseCall Precise = (PreciseCall)(void (*)(void))GetProcAddress(
      GetModuleHandleW(L"kernel32.dll"), "GetSystemTimePreciseAsFileTime");
  FILETIME Now;
  Precise ? Precise(&Now) : GetSystemTimeAsFileTime(&Now);
  BY_HANDLE_FILE_INFORMATION Before, After;
  FILE_BASIC_INFO Basic;
  LARGE_INTEGER Size;
  const LARGE_INTEGER Start = {0};
  DWORD Got = 0;
  if (!GetFileInformationByHandle(Read, &Before) ||
      !GetFileInformationByHandleEx(Read, FileBasicInfo, &Basic, sizeof Basic) ||
      !GetFileSizeEx(Read, &Size) || !SetFilePointerEx(Read, Start, NULL, FILE_BEGIN))
    return 5;
  char* Text = malloc((size_t)Size.QuadPart);
  if (Text == NULL || !ReadFile(Read, Text, (DWORD)Size.QuadPart, &Got, NULL) ||
      !GetFileInformationByHandle(Read, &After) ||
      !GetFileInformationByHandleEx(Read, FileBasicInfo, &Basic, sizeof Basic) ||
      Got != (DWORD)Size.QuadPart || Ticks(Before.ftLastWriteTime) != Ticks(After.ftLastWriteTime))
    return 5;
  CloseHandle(Read);
  if (After.dwFileAttributes & FILE_ATTRIBUTE_READONLY) return 7;
  const char* Found = NULL;
  for (const char* At = Text; At + 18 <= Text + Got && Found == NULL; ++At)
    if (memcmp(At, "brelwick_restart=Y", 18) == 0) Found = At;
  if (Found == NULL) return 8;

  /* The same whole, flushed rewrite beside it, renamed over it. */
  wcscpy(Partial, File);
  wcscat(Partial, L".partial");
  SetFileAttributesW(Partial, FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(Partial);
  const HANDLE Out =
      CreateFileW(Partial, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
  if (Out == INVALID_HANDLE_VALUE) return 9;
  const DWORD Offset = (DWORD)(Found - Text);
  DWORD Written;
  if (!WriteFile(Out, Text, Offset, &Written, NULL) ||
      !WriteFile(Out, "brelwick_restart=N", 18, &Written, NULL) ||
      !WriteFile(Out, Found + 18, Got - Offset - 18, &Written, NULL) || !FlushFileBuffers(Out) ||
      !CloseHandle(Out))
    return 9;
  SetFileAttributesW(Partial, After.dwFileAttributes);
  if (!MoveFileExW(Partial, File, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 10;
  UnlockFolder(Lock);

  /* Relaunch: the same start through the shell, COM around it. */
  const HRESULT Com = CoInitializeEx(NULL, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  ShellExecuteW(NULL, L"open", Current, NULL, Dir, SW_SHOWNORMAL);
  if (SUCCEEDED(Com)) CoUninitialize();
  return 0;
}
