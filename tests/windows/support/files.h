// Files and folders for the Windows tests, through the Win32 API. Paths are
// UTF-16; names and contents the tests compare are UTF-8 and bytes.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace updater::windows_testing {

std::string Utf8(const std::wstring& Text);
std::wstring Wide(const std::string& Utf8Text);

// The path as the file functions take it past MAX_PATH (\\?\ in front); the
// test program itself declares no long-path awareness.
std::wstring Long(const std::wstring& Path);

bool Exists(const std::wstring& Path);
// The attributes of the file or folder at Path, links not followed;
// INVALID_FILE_ATTRIBUTES when there is nothing.
DWORD AttributesOf(const std::wstring& Path);

// Writes Bytes as the whole file at Path; throws when that fails.
void WriteFile(const std::wstring& Path, const std::string& Bytes);
// The whole file at Path, read sharing everything; throws when it cannot be read.
std::string ReadFile(const std::wstring& Path);

// Makes Path and the folders above it.
void MakeFolders(const std::wstring& Path);

// The folder's entries by UTF-8 name: a file's bytes, "<folder>" for a
// folder, "<unreadable>" for a file that cannot be opened for reading now.
std::map<std::string, std::string> Snapshot(const std::wstring& Folder);
// The folder's entry names, sorted.
std::vector<std::string> ListFolder(const std::wstring& Folder);

// Removes Path and all below it: read-only files too, links without what
// they lead to.
void RemoveTree(const std::wstring& Path);

// A new empty folder of this process's own under the system's temporary
// folder, spelled in long names.
std::wstring NewTemporaryFolder();

}  // namespace updater::windows_testing
