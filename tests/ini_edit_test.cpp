/*
 * Tests the planned INI edit that sets key brelwick_restart to N in section update: PlanIniEdit
 * reads the file and answers a splice, ApplyIniSplice makes it, and IsNoChange tells whether a
 * splice leaves a file as it is. The parameterized cases compare the whole edited file with the
 * expected text, then plan again on the result, which must change nothing. Further tests cover a
 * two-byte code page, where a byte's meaning depends on the byte before it, and a key already set.
 */
#include "settings/ini_edit.h"

#include <gtest/gtest.h>

#include <string>

namespace updater {
namespace {

using namespace std::string_literals;

// ASCII or UTF-8 text as UTF-16 bytes with a byte-order mark (BMP only).
std::string Utf16(std::u16string_view Text, bool BigEndian) {
  std::string Out = BigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t C : Text) {
    // Each unit splits into its high and low byte: 'A' (0x0041) gives 0x00 and 0x41, written 0x41
    // 0x00 little-endian and 0x00 0x41 big-endian.
    const char Hi = static_cast<char>(C >> 8), Lo = static_cast<char>(C & 0xFF);
    Out += BigEndian ? Hi : Lo;
    Out += BigEndian ? Lo : Hi;
  }
  return Out;
}

// One parameterized case holds the file before the edit and the exact bytes expected after it.
// Name also names the test, so it must be unique and hold only letters, digits and underscores.
struct EditCase {
  const char* Name;
  std::string Before;
  std::string After;
};

// gtest finds this through argument-dependent lookup and prints only the case's name in failure
// messages, not the raw bytes of the files.
void PrintTo(const EditCase& C, std::ostream* Out) { *Out << C.Name; }

class IniEdit : public ::testing::TestWithParam<EditCase> {};

TEST_P(IniEdit, SetsTheOneKeyAndKeepsEverythingElse) {
  const EditCase& Case = GetParam();
  // Without a code page, each byte is a character of its own, as the AsBytes column of the
  // code-page test shows.
  const IniSplice Splice = PlanIniEdit(Case.Before, "update", "brelwick_restart", "N");
  const std::string After = ApplyIniSplice(Case.Before, Splice);
  EXPECT_EQ(After, Case.After);
  // A second edit of the result finds nothing left to do.
  EXPECT_TRUE(IsNoChange(After, PlanIniEdit(After, "update", "brelwick_restart", "N")));
}

// The cases trace where the edit lands. A key found in the first matching section has its line
// rewritten whole as key=value. Otherwise the line goes after the section's last non-blank line,
// or a new [update] header and the line go at the end. The inserted line uses the file's line
// ending, or CRLF when the file has none, and one is added first when the last line lacks it:
// "[update]\r\nx=1" becomes "[update]\r\nx=1\r\nbrelwick_restart=N\r\n".
INSTANTIATE_TEST_SUITE_P(
    Cases, IniEdit,
    ::testing::Values(
        EditCase{"KeyWithAnotherValue", "[update]\r\nbrelwick_restart=Y\r\n",
                 "[update]\r\nbrelwick_restart=N\r\n"},
        EditCase{"KeyMissing", "[update]\r\nother=1\r\n\r\n[ui]\r\nx=2\r\n",
                 "[update]\r\nother=1\r\nbrelwick_restart=N\r\n\r\n[ui]\r\nx=2\r\n"},
        EditCase{"SectionMissing", "[ui]\r\nx=2\r\n",
                 "[ui]\r\nx=2\r\n[update]\r\nbrelwick_restart=N\r\n"},
        EditCase{"FileEmpty", "", "[update]\r\nbrelwick_restart=N\r\n"},
        EditCase{"OtherSectionsAndKeysUntouched",
                 "[a]\r\nbrelwick_restart=Y\r\n[update]\r\ndorn_restart=Y\r\n"
                 "brelwick_restart=Y\r\nlast=3\r\n[b]\r\nbrelwick_restart=Y\r\n",
                 "[a]\r\nbrelwick_restart=Y\r\n[update]\r\ndorn_restart=Y\r\n"
                 "brelwick_restart=N\r\nlast=3\r\n[b]\r\nbrelwick_restart=Y\r\n"},
        EditCase{"NamesInOtherCase", "[UpDaTe]\r\nBRELWICK_Restart=Y\r\n",
                 "[UpDaTe]\r\nbrelwick_restart=N\r\n"},
        EditCase{"BlanksAroundEquals", "[update]\n  brelwick_restart \t=  Y  \nx=1\n",
                 "[update]\nbrelwick_restart=N\nx=1\n"},
        EditCase{"BlanksAroundSectionName", "  [ update ]  ; note\nx=1\n",
                 "  [ update ]  ; note\nx=1\nbrelwick_restart=N\n"},
        EditCase{"CommentsStay", "; top\n[update]\n;brelwick_restart=Y\nx=1\n# tail\n",
                 "; top\n[update]\n;brelwick_restart=Y\nx=1\n# tail\nbrelwick_restart=N\n"},
        EditCase{"LongerKeyIsAnotherKey", "[update]\nbrelwick_restart2=Y\n",
                 "[update]\nbrelwick_restart2=Y\nbrelwick_restart=N\n"},
        // As the system reads it: a key without a value, and so the key itself.
        EditCase{"KeyWithoutEquals", "[update]\n  brelwick_restart \nx=1\n",
                 "[update]\nbrelwick_restart=N\nx=1\n"},
        EditCase{"CarriageReturnsOnly", "[ui]\rx=1\r[update]\ry=2\r",
                 "[ui]\rx=1\r[update]\ry=2\rbrelwick_restart=N\r"},
        EditCase{"CarriageReturnsOnlyKeyReplaced", "[update]\rbrelwick_restart=Y\rx=1",
                 "[update]\rbrelwick_restart=N\rx=1"},
        // The section's name runs to the line's last ']'; without one, no header.
        EditCase{"HeaderWithoutClosingBracket", "[update\r\nbrelwick_restart=Y\r\n",
                 "[update\r\nbrelwick_restart=Y\r\n[update]\r\nbrelwick_restart=N\r\n"},
        EditCase{"BracketWithoutCloseInTheSection", "[update]\n[note\nx=1\n[ui]\n",
                 "[update]\n[note\nx=1\nbrelwick_restart=N\n[ui]\n"},
        EditCase{"HeaderWithTwoClosingBrackets", "[update]]\nbrelwick_restart=Y\n[update]\n",
                 "[update]]\nbrelwick_restart=Y\n[update]\nbrelwick_restart=N\n"},
        EditCase{"CommentAfterTheHeader", "[update] ; note\nbrelwick_restart=Y\n",
                 "[update] ; note\nbrelwick_restart=N\n"},
        EditCase{"KeysBeforeAnySectionIgnored", "brelwick_restart=Y\n[update]\n",
                 "brelwick_restart=Y\n[update]\nbrelwick_restart=N\n"},
        EditCase{"LineFeedsOnly", "[update]\nx=1\n", "[update]\nx=1\nbrelwick_restart=N\n"},
        EditCase{"NoFinalNewline", "[update]\r\nx=1", "[update]\r\nx=1\r\nbrelwick_restart=N\r\n"},
        EditCase{"NoFinalNewlineSectionMissing", "[ui]\nx=1",
                 "[ui]\nx=1\n[update]\nbrelwick_restart=N\n"},
        EditCase{"KeyOnLastLineWithoutNewline", "[update]\nbrelwick_restart=Y",
                 "[update]\nbrelwick_restart=N"},
        EditCase{"CutAfterCarriageReturn", "[update]\r\nx=1\r",
                 "[update]\r\nx=1\r\nbrelwick_restart=N\r\n"},
        EditCase{"HeaderAloneAtEnd", "[update]", "[update]\r\nbrelwick_restart=N\r\n"},
        EditCase{"BlankLinesEndTheSection", "[update]\nx=1\n\n\n[ui]\n",
                 "[update]\nx=1\nbrelwick_restart=N\n\n\n[ui]\n"},
        EditCase{"DuplicateSectionsFirstWins",
                 "[update]\nx=1\n[ui]\n[update]\nbrelwick_restart=Y\n",
                 "[update]\nx=1\nbrelwick_restart=N\n[ui]\n[update]\nbrelwick_restart=Y\n"},
        EditCase{"DuplicateKeysFirstWins", "[update]\nbrelwick_restart=A\nbrelwick_restart=B\n",
                 "[update]\nbrelwick_restart=N\nbrelwick_restart=B\n"},
        // The reader's other blanks: vertical tab, form feed and 0x1A.
        EditCase{"OtherBlanksAroundAKey", "[update]\r\n\x0c brelwick_restart\x0b=Y\r\n",
                 "[update]\r\nbrelwick_restart=N\r\n"},
        EditCase{"OtherBlanksAroundAHeader", "\x1a[\x0bupdate\x1a]\r\nbrelwick_restart=Y\r\n",
                 "\x1a[\x0bupdate\x1a]\r\nbrelwick_restart=N\r\n"},
        EditCase{"Utf8ByteOrderMark", "\xEF\xBB\xBF[update]\r\nbrelwick_restart=Y\r\n",
                 "\xEF\xBB\xBF[update]\r\nbrelwick_restart=N\r\n"},
        EditCase{"NulBytesAndInvalidUtf8Stay", "[ui]\nname=\xC3\x28\xFF\n[update]\na=\0b\n"s,
                 "[ui]\nname=\xC3\x28\xFF\n[update]\na=\0b\nbrelwick_restart=N\n"s},
        // Names end at a NUL, after the blanks around them are dropped.
        EditCase{"NulEndsASectionName", "[update\0x]\na=1\n[update]\nb=2\n"s,
                 "[update\0x]\na=1\nbrelwick_restart=N\n[update]\nb=2\n"s},
        EditCase{"NulAfterABlankKeepsIt", "[ update \0x]\na=1\n[update]\nb=2\n"s,
                 "[ update \0x]\na=1\n[update]\nb=2\nbrelwick_restart=N\n"s},
        EditCase{"NulEndsAKeyName", "[update]\n brelwick_restart\0x=Y\nb=2\n"s,
                 "[update]\nbrelwick_restart=N\nb=2\n"s},
        EditCase{"NulFirstNamesNoKey", "[update]\n\0brelwick_restart=Y\n"s,
                 "[update]\n\0brelwick_restart=Y\nbrelwick_restart=N\n"s},
        EditCase{"Utf16NulEndsASectionName", Utf16(u"[update\0x]\r\n[update]\r\n"s, true),
                 Utf16(u"[update\0x]\r\nbrelwick_restart=N\r\n[update]\r\n"s, true)},
        EditCase{"Utf16LittleEndian", Utf16(u"[界面]\r\n名=值\r\n[update]\r\nx=1\r\n", false),
                 Utf16(u"[界面]\r\n名=值\r\n[update]\r\nx=1\r\nbrelwick_restart=N\r\n", false)},
        EditCase{"Utf16LittleEndianReplace", Utf16(u"[update]\nbrelwick_restart=是\n", false),
                 Utf16(u"[update]\nbrelwick_restart=N\n", false)},
        EditCase{"Utf16BigEndianSectionMissing", Utf16(u"[界面]\r\n名=值\r\n", true),
                 Utf16(u"[界面]\r\n名=值\r\n[update]\r\nbrelwick_restart=N\r\n", true)}),
    [](const ::testing::TestParamInfo<EditCase>& Info) { return Info.param.Name; });

// A file of bytes in a code page of two-byte characters (here the Chinese
// one's lead bytes, 0x81 to 0xFE): a character's second byte is never a
// bracket or a line ending of its own. Each file is edited as bytes too, to
// show the code page makes the difference.
TEST(IniEdit, TwoByteCharactersOfTheCodePage) {
  // LeadByte has one entry per byte value, and only 0x81 to 0xFE lead here, so 0x9B and 0x81 in
  // the cases below take the byte after them unless that byte is a NUL.
  AnsiCodePage Chinese;
  for (unsigned Byte = 0x81; Byte <= 0xFE; ++Byte) Chinese.LeadByte[Byte] = true;
  struct Case {
    const char* Name;
    // Before is the input, and AsBytes and InTheCodePage are the files expected from the edit
    // without and with the code page.
    std::string Before, AsBytes, InTheCodePage;
  };
  // The two results differ in every case but NulIsNoSecondByte, where the NUL stays a character of
  // its own either way.
  for (const Case& C : {
           // 沒 ends in ']': the header's last bracket is the one before it.
           Case{"BracketAsSecondByte", "[update] ;\x9b]\r\nbrelwick_restart=Y\r\n",
                "[update] ;\x9b]\r\nbrelwick_restart=Y\r\n[update]\r\nbrelwick_restart=N\r\n",
                "[update] ;\x9b]\r\nbrelwick_restart=N\r\n"},
           // A lead byte before a line feed joins two lines into one.
           Case{"LineFeedAsSecondByte", "[update]\r\nx=\x81\nbrelwick_restart=Y\r\n",
                "[update]\r\nx=\x81\nbrelwick_restart=N\r\n",
                "[update]\r\nx=\x81\nbrelwick_restart=Y\r\nbrelwick_restart=N\r\n"},
           // ... but for a NUL, which it leaves alone.
           Case{"NulIsNoSecondByte", "[update]\r\nx=\x81\0\r\nbrelwick_restart=Y\r\n"s,
                "[update]\r\nx=\x81\0\r\nbrelwick_restart=N\r\n"s,
                "[update]\r\nx=\x81\0\r\nbrelwick_restart=N\r\n"s},
           // A lead byte at the very end takes a blank, not the line ending after it.
           Case{"LeadByteAtTheEnd", "[update]\r\nx=\x81",
                "[update]\r\nx=\x81\r\nbrelwick_restart=N\r\n",
                "[update]\r\nx=\x81 \r\nbrelwick_restart=N\r\n"},
       }) {
    SCOPED_TRACE(C.Name);
    // As bytes, the ']' after 0x9B is the header's last bracket, so BracketAsSecondByte finds no
    // update section and appends one. In LineFeedAsSecondByte, 0x81 leaves the line feed after it
    // to end the line, so the key line is found and rewritten.
    EXPECT_EQ(ApplyIniSplice(C.Before, PlanIniEdit(C.Before, "update", "brelwick_restart", "N")),
              C.AsBytes);
    const std::string After =
        ApplyIniSplice(C.Before, PlanIniEdit(C.Before, "update", "brelwick_restart", "N", Chinese));
    // In the code page, 0x9B and ']' form one character, so the header names update and the key is
    // replaced. 0x81 and the line feed also form one character, so x's value runs on over the key
    // line, which leaves the key missing and appended.
    EXPECT_EQ(After, C.InTheCodePage);
    // Planning again in the same code page must find nothing to do, including after the blank that
    // LeadByteAtTheEnd gave the final lead byte.
    EXPECT_TRUE(IsNoChange(After, PlanIniEdit(After, "update", "brelwick_restart", "N", Chinese)));
  }
}

TEST(IniEdit, KeyAlreadySetIsNoChange) {
  const std::string File = "[update]\r\nbrelwick_restart=N\r\n";
  EXPECT_TRUE(IsNoChange(File, PlanIniEdit(File, "update", "brelwick_restart", "N")));
  // This value reads N once blanks are dropped, but the line's text differs from the key=value the
  // edit writes, so a splice is still planned.
  const std::string Spaced = "[update]\r\nbrelwick_restart = N\r\n";
  EXPECT_FALSE(IsNoChange(Spaced, PlanIniEdit(Spaced, "update", "brelwick_restart", "N")));
}

}  // namespace
}  // namespace updater
