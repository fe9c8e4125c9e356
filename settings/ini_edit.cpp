#include "settings/ini_edit.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace updater {
namespace {

constexpr size_t NotFound = static_cast<size_t>(-1);

// A file's text as code units: single bytes. In a code page of two-byte
// characters, the second byte of one is no character of its own: it reads as
// a unit above any byte, so that it is never taken for a line ending, a
// bracket, an equals sign, a blank or a NUL.
struct ByteUnits {
  ByteUnits(std::string_view File, const AnsiCodePage& Ansi) : Bytes(File) {
    bool Any = false;
    for (bool Lead : Ansi.LeadByte) Any |= Lead;
    if (!Any) return;
    // One pass from the start: only there is it known where characters begin.
    SecondBytes.resize(File.size() / 64 + 1);
    for (size_t I = 0; I < File.size(); ++I) {
      if (!Ansi.LeadByte[static_cast<unsigned char>(File[I])]) continue;
      if (I + 1 == File.size()) {
        LeadByteAtEnd = true;
      } else if (File[I + 1] != '\0') {
        ++I;
        SecondBytes[I / 64] |= uint64_t{1} << (I % 64);
      }
    }
  }
  std::string_view Bytes;
  std::vector<uint64_t> SecondBytes;  // a bit for each byte that ends a two-byte character
  bool LeadByteAtEnd = false;         // the file ends in a lead byte without its second byte

  bool IsSecondByte(size_t I) const {
    return !SecondBytes.empty() && (SecondBytes[I / 64] >> (I % 64) & 1) != 0;
  }
  size_t Size() const { return Bytes.size(); }
  uint32_t operator[](size_t I) const {
    const uint32_t Byte = static_cast<unsigned char>(Bytes[I]);
    return IsSecondByte(I) ? 0x100 + Byte : Byte;
  }
  // The first line ending, '\n' or '\r', at or after From. Each kind is
  // searched for once and remembered: a file of one kind has none of the
  // other, and must not be searched to its end for it on every line.
  size_t FindNewline(size_t From) const {
    return std::min(Lf.Next(*this, From, '\n'), Cr.Next(*this, From, '\r'));
  }
  size_t FindBracket(size_t From) const { return Find(From, '['); }
  size_t Find(size_t From, char Byte) const {
    for (; From < Bytes.size(); ++From) {  // an empty file may have no storage at all
      const void* Hit = std::memchr(Bytes.data() + From, Byte, Bytes.size() - From);
      if (Hit == nullptr) break;
      From = static_cast<size_t>(static_cast<const char*>(Hit) - Bytes.data());
      if (!IsSecondByte(From)) return From;
    }
    return NotFound;
  }
  void Append(std::string& Out, std::string_view Ascii) const { Out += Ascii; }

  struct Remembered {
    size_t From = NotFound;  // where the last search began
    size_t Hit = NotFound;
    size_t Next(const ByteUnits& U, size_t At, char Byte) {
      if (From == NotFound || At < From || (Hit != NotFound && Hit < At)) {
        From = At;
        Hit = U.Find(At, Byte);
      }
      return Hit;
    }
  };
  mutable Remembered Lf, Cr;
};

// A file's text as UTF-16 code units in the given byte order. A stray odd
// byte at the end is not a unit and is never touched.
struct Utf16Units {
  std::string_view Bytes;
  bool BigEndian;

  static constexpr bool LeadByteAtEnd = false;
  size_t Size() const { return Bytes.size() / 2; }
  uint32_t operator[](size_t I) const {
    const uint32_t Lo = static_cast<unsigned char>(Bytes[2 * I + (BigEndian ? 1 : 0)]);
    const uint32_t Hi = static_cast<unsigned char>(Bytes[2 * I + (BigEndian ? 0 : 1)]);
    return Lo | (Hi << 8);
  }
  size_t FindNewline(size_t From) const {
    for (size_t I = From; I < Size(); ++I) {
      if ((*this)[I] == '\n' || (*this)[I] == '\r') return I;
    }
    return NotFound;
  }
  size_t FindBracket(size_t From) const { return Find(From, '['); }
  size_t Find(size_t From, uint32_t Unit) const {
    for (size_t I = From; I < Size(); ++I) {
      if ((*this)[I] == Unit) return I;
    }
    return NotFound;
  }
  void Append(std::string& Out, std::string_view Ascii) const {
    for (char C : Ascii) {
      if (BigEndian) Out += '\0';
      Out += C;
      if (!BigEndian) Out += '\0';
    }
  }
};

// What the system's profile reader skips around names, in every encoding.
bool IsBlank(uint32_t C) { return C == ' ' || C == '\t' || C == '\v' || C == '\f' || C == 0x1A; }

uint32_t FoldCase(uint32_t C) { return C >= 'A' && C <= 'Z' ? C + ('a' - 'A') : C; }

// The start of the next line at or after From whose first non-blank unit is
// '[', or NotFound. Until the section turns up, only such lines matter, and
// finding them is one search for '[' however long the lines between.
template <typename Units>
size_t NextHeaderLine(const Units& U, size_t From) {
  for (size_t Bracket = U.FindBracket(From); Bracket != NotFound;
       Bracket = U.FindBracket(Bracket + 1)) {
    size_t Start = Bracket;
    while (Start > From && IsBlank(U[Start - 1])) --Start;
    if (Start == From || U[Start - 1] == '\n' || U[Start - 1] == '\r') return Start;
  }
  return NotFound;
}

// Whether Units[Begin, End) names Name: blanks around it dropped, then cut
// at its first NUL (the system keeps names as C strings, so "[update\0x]"
// is section update, and "[ update \0x]" is "update " with its blank), ASCII
// letters compared without regard to case.
template <typename Units>
bool NameMatches(const Units& U, size_t Begin, size_t End, std::string_view Name) {
  while (Begin < End && IsBlank(U[Begin])) ++Begin;
  while (End > Begin && IsBlank(U[End - 1])) --End;
  for (size_t I = Begin; I < End; ++I) {
    if (U[I] == 0) {
      End = I;
      break;
    }
  }
  if (End - Begin != Name.size()) return false;
  for (size_t I = 0; I < Name.size(); ++I) {
    if (FoldCase(U[Begin + I]) != FoldCase(static_cast<unsigned char>(Name[I]))) return false;
  }
  return true;
}

// Plans the edit in code units of U, then gives it in bytes: Start is where
// the units begin in the file (after a byte-order mark), Width their size.
template <typename Units>
IniSplice Plan(const Units& U, size_t Start, size_t Width, std::string_view Section,
               std::string_view Key, std::string_view Value) {
  const size_t Count = U.Size();

  // New lines end like the file's first line (CRLF, LF or a lone CR); a
  // file with none gets CRLF, the ending of the programs that share this file.
  std::string_view Eol = "\r\n";
  if (const size_t First = U.FindNewline(0); First != NotFound) {
    Eol = U[First] == '\n' ? "\n" : First + 1 < Count && U[First + 1] == '\n' ? "\r\n" : "\r";
  }

  std::string KeyLine(Key);
  KeyLine += '=';
  KeyLine += Value;

  IniSplice Out;
  auto ToBytes = [&](size_t Unit) { return Start + Unit * Width; };

  bool InSection = false;
  size_t InsertAt = NotFound;    // just past the section's last non-blank line
  std::string_view Before = "";  // what that line lacks of a line ending

  for (size_t LineStart = 0; LineStart < Count;) {
    if (!InSection) {
      LineStart = NextHeaderLine(U, LineStart);
      if (LineStart == NotFound) break;
    }
    // A line ends at CRLF, LF or a lone CR, as the system reads them.
    const size_t ContentEnd = std::min(U.FindNewline(LineStart), Count);
    size_t Next = ContentEnd;
    std::string_view Lacks = Eol;
    if (ContentEnd < Count) {
      const bool Crlf =
          U[ContentEnd] == '\r' && ContentEnd + 1 < Count && U[ContentEnd + 1] == '\n';
      Next = ContentEnd + (Crlf ? 2 : 1);
      // A file cut off after the CR of its last CRLF only lacks the LF.
      Lacks = !Crlf && Next == Count && U[ContentEnd] == '\r' && Eol == "\r\n" ? "\n" : "";
    }

    size_t First = LineStart;
    while (First < ContentEnd && IsBlank(U[First])) ++First;

    // A header names its section up to the line's last ']'; a line with no
    // ']' after its '[' is no header but a line like any other.
    size_t Close = ContentEnd;
    if (First < ContentEnd && U[First] == '[') {
      while (Close > First + 1 && U[Close - 1] != ']') --Close;
    }
    if (First < ContentEnd && U[First] == '[' && Close > First + 1) {
      if (InSection) break;  // the section ended without the key
      if (InsertAt == NotFound && NameMatches(U, First + 1, Close - 1, Section)) {
        InSection = true;
        InsertAt = Next;
        Before = Lacks;
      }
    } else if (InSection && First < ContentEnd) {
      // A line without '=' is a key without a value, named by all of it.
      size_t Equals = First;
      while (Equals < ContentEnd && U[Equals] != '=') ++Equals;
      if (NameMatches(U, First, Equals, Key)) {
        Out.Offset = ToBytes(LineStart);
        Out.Removed = (ContentEnd - LineStart) * Width;
        U.Append(Out.Inserted, KeyLine);
        return Out;
      }
      InsertAt = Next;
      Before = Lacks;
    }
    LineStart = Next;
  }

  std::string Added;
  if (InsertAt == NotFound) {
    // No such section: a new one at the end of the file, after whatever its
    // last line lacks of a line ending.
    InsertAt = Count;
    const uint32_t Last = Count > 0 ? U[Count - 1] : '\n';
    Before = Last == '\r' ? (Eol == "\r\n" ? "\n" : "") : Last == '\n' ? "" : Eol;
    Added.append(Before);
    Added += '[';
    Added += Section;
    Added += ']';
    Added.append(Eol);
  } else {
    Added.append(Before);
  }
  Added += KeyLine;
  Added.append(Eol);
  // A lead byte at the end of the file would take the first byte of what
  // follows it, the line ending among them: it is given a blank to take.
  if (InsertAt == Count && U.LeadByteAtEnd) Added.insert(0, 1, ' ');
  Out.Offset = ToBytes(InsertAt);
  U.Append(Out.Inserted, Added);
  return Out;
}

}  // namespace

IniSplice PlanIniEdit(std::string_view File, std::string_view Section, std::string_view Key,
                      std::string_view Value, const AnsiCodePage& Ansi) {
  if (File.starts_with("\xFF\xFE") || File.starts_with("\xFE\xFF")) {
    const bool BigEndian = File[0] == '\xFE';
    return Plan(Utf16Units{File.substr(2), BigEndian}, 2, 2, Section, Key, Value);
  }
  const size_t Bom = File.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  return Plan(ByteUnits(File.substr(Bom), Bom ? AnsiCodePage::Bytes() : Ansi), Bom, 1, Section, Key,
              Value);
}

std::string ApplyIniSplice(std::string_view File, const IniSplice& Splice) {
  std::string Out;
  Out.reserve(File.size() - Splice.Removed + Splice.Inserted.size());
  Out.append(File.substr(0, Splice.Offset));
  Out.append(Splice.Inserted);
  Out.append(File.substr(Splice.Offset + Splice.Removed));
  return Out;
}

bool IsNoChange(std::string_view File, const IniSplice& Splice) {
  return File.substr(Splice.Offset, Splice.Removed) == Splice.Inserted;
}

}  // namespace updater
