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

}  // namespace helpers
