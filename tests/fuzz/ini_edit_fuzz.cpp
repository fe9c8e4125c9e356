// Fuzzes the INI edit, for a file of bytes read as bytes and in the code
// pages of two-byte characters (the Chinese and the Japanese one's lead
// bytes). On every input: no crash; the splice stays inside the file and
// replaces at most the rest of one line; what it inserts is the key line
// (with a section header, line endings and, after a lead byte that ends the
// file, a blank for it to take); the result reads brelwick_restart=N in
// section update by a reader of its own that follows the system's profile
// reader (the file decoded first, a lead byte taking the byte after it but
// for a NUL; lines end at LF, CR or CRLF; space, tab, VT, FF and 0x1A are
// blanks; a name runs to the last ']', a '[' without ']' opens no section, a
// line without '=' is a key, a name ends at a NUL); and a second edit changes
// nothing.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "settings/ini_edit.h"

namespace {

// A character as this reader decodes it: a byte or a UTF-16 unit, or one of
// the two below.
using Units = std::vector<uint32_t>;
constexpr uint32_t TwoBytes = 0x10000;  // | lead << 8 | second: one character
constexpr uint32_t LoneLead = 0x20000;  // | lead: a lead byte with no second byte

enum class Encoding { Bytes, Utf16Le, Utf16Be };

Encoding EncodingOf(std::string_view File) {
  if (File.starts_with("\xFF\xFE")) return Encoding::Utf16Le;
  if (File.starts_with("\xFE\xFF")) return Encoding::Utf16Be;
  return Encoding::Bytes;
}

// The code pages: which bytes lead a two-byte character.
bool NoLeads(unsigned) { return false; }
bool ChineseLead(unsigned B) { return B >= 0x81 && B <= 0xFE; }
bool JapaneseLead(unsigned B) { return (B >= 0x81 && B <= 0x9F) || (B >= 0xE0 && B <= 0xFC); }
using LeadTest = bool (*)(unsigned);

Units DecodeAs(std::string_view Bytes, Encoding E, LeadTest Lead) {
  Units Out;
  if (E == Encoding::Bytes) {
    for (size_t I = 0; I < Bytes.size(); ++I) {
      const unsigned B = static_cast<unsigned char>(Bytes[I]);
      if (!Lead(B)) {
        Out.push_back(B);
      } else if (I + 1 == Bytes.size() || Bytes[I + 1] == '\0') {
        Out.push_back(LoneLead | B);
      } else {
        Out.push_back(TwoBytes | B << 8 | static_cast<unsigned char>(Bytes[++I]));
      }
    }
    return Out;
  }
  for (size_t I = 0; I + 1 < Bytes.size(); I += 2) {
    const unsigned A = static_cast<unsigned char>(Bytes[I]);
    const unsigned B = static_cast<unsigned char>(Bytes[I + 1]);
    Out.push_back(E == Encoding::Utf16Be ? (A << 8 | B) : (B << 8 | A));
  }
  return Out;
}

// The file's characters after any byte-order mark.
Units Decode(std::string_view File, LeadTest Lead) {
  const Encoding E = EncodingOf(File);
  if (E != Encoding::Bytes) return DecodeAs(File.substr(2), E, Lead);
  if (File.starts_with("\xEF\xBB\xBF")) return DecodeAs(File.substr(3), E, NoLeads);
  return DecodeAs(File, E, Lead);
}

bool IsBlank(uint32_t C) {
  switch (C) {
    case ' ':
    case '\t':
    case 0x0B:  // vertical tab
    case 0x0C:  // form feed
    case 0x1A:
      return true;
    default:
      return false;
  }
}
bool IsLineEnd(uint32_t C) { return C == '\n' || C == '\r'; }

// Units [Begin, End) without blanks around them, up to a NUL (the system
// holds names and values as C strings), as ASCII ('?' for the rest), letters
// in lower case when Fold.
std::string Text(const Units& U, size_t Begin, size_t End, bool Fold) {
  while (Begin < End && IsBlank(U[Begin])) ++Begin;
  while (End > Begin && IsBlank(U[End - 1])) --End;
  std::string Out;
  for (size_t I = Begin; I < End && U[I] != 0; ++I) {
    uint32_t C = U[I];
    if (Fold && C >= 'A' && C <= 'Z') C += 'a' - 'A';
    Out += C < 0x80 ? static_cast<char>(C) : '?';
  }
  return Out;
}

// The value of Key in the first section named Section, or "<none>", read as
// the system's profile reader does: lines end at LF, CR or CRLF; a header's
// name runs to the line's last ']'; a line without '=' is a key without value.
std::string Read(const Units& U, const std::string& Section, const std::string& Key) {
  bool In = false, Seen = false;
  for (size_t Start = 0; Start < U.size();) {
    size_t End = Start;
    while (End < U.size() && !IsLineEnd(U[End])) ++End;
    size_t First = Start;
    while (First < End && IsBlank(U[First])) ++First;
    size_t Close = End;
    if (First < End && U[First] == '[') {
      while (Close > First + 1 && U[Close - 1] != ']') --Close;
    }
    if (First < End && U[First] == '[' && Close > First + 1) {
      if (In) return "<none>";
      if (!Seen && Text(U, First + 1, Close - 1, true) == Section) In = Seen = true;
    } else if (In && First < End) {
      size_t Equals = First;
      while (Equals < End && U[Equals] != '=') ++Equals;
      if (Text(U, First, Equals, true) == Key)
        return Equals < End ? Text(U, Equals + 1, End, false) : "";
    }
    Start = End + (End + 1 < U.size() && U[End] == '\r' && U[End + 1] == '\n' ? 2 : 1);
  }
  return "<none>";
}

void Check(bool Holds) {
  if (!Holds) std::abort();
}

void CheckEdit(std::string_view File, LeadTest Lead) {
  updater::AnsiCodePage Page;
  for (unsigned B = 0; B < 256; ++B) Page.LeadByte[B] = Lead(B);
  const updater::IniSplice Splice =
      updater::PlanIniEdit(File, "update", "brelwick_restart", "N", Page);
  Check(Splice.Offset <= File.size() && Splice.Removed <= File.size() - Splice.Offset);

  const std::string After = updater::ApplyIniSplice(File, Splice);
  const Encoding E = EncodingOf(File);
  const LeadTest InFile = File.starts_with("\xEF\xBB\xBF") ? NoLeads : Lead;
  for (uint32_t C : DecodeAs(File.substr(Splice.Offset, Splice.Removed), E, InFile))
    Check(!IsLineEnd(C));
  std::string Inserted;
  for (uint32_t C : DecodeAs(Splice.Inserted, E, NoLeads))
    if (C != '\r' && C != '\n') Inserted += static_cast<char>(C);
  const Units Before = Decode(File, Lead);
  const bool EndsInLoneLead = !Before.empty() && (Before.back() & LoneLead) != 0;
  if (EndsInLoneLead && Splice.Offset == File.size() && Inserted.starts_with(' '))
    Inserted.erase(0, 1);
  Check(Inserted == "brelwick_restart=N" || Inserted == "[update]brelwick_restart=N");

  Check(Read(Decode(After, Lead), "update", "brelwick_restart") == "N");
  Check(updater::IsNoChange(After,
                            updater::PlanIniEdit(After, "update", "brelwick_restart", "N", Page)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view File(reinterpret_cast<const char*>(Data), Size);
  for (LeadTest Lead : {NoLeads, ChineseLead, JapaneseLead}) CheckEdit(File, Lead);
  return 0;
}
