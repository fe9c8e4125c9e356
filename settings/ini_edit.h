// Setting one key of an INI file, as text in and text out.
//
// Reads the file as the Windows profile API reads it: lines end at CRLF, LF
// or a lone CR; a header names its section up to the line's last ']' (a line
// with no ']' after its '[' is no header); a line without '=' is a key without
// a value; section and key names match without regard to ASCII case and
// around blanks (space, tab, vertical tab, form feed and 0x1A, in every
// encoding), and end at a NUL; the first matching section and the first
// matching key win. A file of bytes is read in a code page: a two-byte
// character is one character, whatever its second byte.
// A missing key goes after the last non-blank line of its section; a missing
// section goes at the end of the file. Every byte outside the one changed or
// added line stays as it was, including line endings (new lines end as the
// file's first line does) and encoding (UTF-16LE or UTF-16BE with a
// byte-order mark, or bytes, with or without a UTF-8 byte-order mark).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/code_page.h"

namespace updater {

// Replace Removed bytes at Offset with Inserted.
struct IniSplice {
  size_t Offset = 0;
  size_t Removed = 0;
  std::string Inserted;

  bool operator==(const IniSplice&) const = default;
};

// The change that makes Key in Section read Value. Section, Key and Value are
// ASCII. A splice that removes exactly what it inserts means no change.
IniSplice PlanIniEdit(std::string_view File, std::string_view Section, std::string_view Key,
                      std::string_view Value, const AnsiCodePage& Ansi = AnsiCodePage::Bytes());

// File with the splice applied.
std::string ApplyIniSplice(std::string_view File, const IniSplice& Splice);

// Whether applying Splice to File would leave it as it is.
bool IsNoChange(std::string_view File, const IniSplice& Splice);

}  // namespace updater
