// What the small Windows programs of the tests share: their settings come
// from environment variables, their records are UTF-8.
#pragma once

#include <windows.h>

#include <string>

namespace helpers {

// The environment variable Name; empty when it is not set.
inline std::wstring Variable(const wchar_t* Name) {
  std::wstring Value(32768, L'\0');
  Value.resize(::GetEnvironmentVariableW(Name, Value.data(), static_cast<DWORD>(Value.size())));
  return Value;
}

inline std::string Utf8(const std::wstring& Text) {
  std::string Out(Text.size() * 4, '\0');
  Out.resize(static_cast<size_t>(
      ::WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), Out.data(),
                            static_cast<int>(Out.size()), nullptr, nullptr)));
  return Out;
}

// Writes Bytes as the whole of the file at Path; false when that failed.
inline bool SaveFile(const std::wstring& Path, const std::string& Bytes) {
  const HANDLE Out = ::CreateFileW(Path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD Written = 0;
  const bool Ok =
      ::WriteFile(Out, Bytes.data(), static_cast<DWORD>(Bytes.size()), &Written, nullptr) != 0;
  ::CloseHandle(Out);
  return Ok;
}

// The whole of the file at Path; empty when it cannot be read.
inline std::string LoadFile(const std::wstring& Path) {
  const HANDLE In = ::CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  std::string Bytes;
  char Piece[1 << 16];
  DWORD Got = 0;
  while (In != INVALID_HANDLE_VALUE && ::ReadFile(In, Piece, sizeof Piece, &Got, nullptr) &&
         Got > 0)
    Bytes.append(Piece, Got);
  if (In != INVALID_HANDLE_VALUE) ::CloseHandle(In);
  return Bytes;
}

}  // namespace helpers
