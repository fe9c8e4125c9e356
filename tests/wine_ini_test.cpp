// The updater's INI edit against the system's own profile API, under Wine,
// in a Western code page and in the Chinese and Japanese ones (where a
// character may take the byte after it, a bracket or a line ending among
// them): both edit the same file, and the system reads each result back.
// Every section, key and value must read the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>

#include "tests/support/files.h"
#include "tests/support/wine.h"

namespace updater {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using namespace std::string_literals;

// UTF-8 (BMP only) as UTF-16LE with a byte-order mark.
std::string Utf16Le(const std::string& Utf8) {
  std::string Out = "\xFF\xFE";
  for (size_t I = 0; I < Utf8.size();) {
    const auto B = static_cast<unsigned char>(Utf8[I]);
    unsigned Code = B;
    size_t Length = 1;
    if (B >= 0xE0) {
      Code = (B & 0x0F) << 12 | (Utf8[I + 1] & 0x3F) << 6 | (Utf8[I + 2] & 0x3F);
      Length = 3;
    } else if (B >= 0xC0) {
      Code = (B & 0x1F) << 6 | (Utf8[I + 1] & 0x3F);
      Length = 2;
    }
    Out += static_cast<char>(Code & 0xFF);
    Out += static_cast<char>(Code >> 8);
    I += Length;
  }
  return Out;
}

// UTF-8 (BMP only) as UTF-16BE with a byte-order mark.
std::string Utf16Be(const std::string& Utf8) {
  std::string Out = Utf16Le(Utf8);
  for (size_t I = 0; I + 1 < Out.size(); I += 2) std::swap(Out[I], Out[I + 1]);
  return Out;
}

// What stands in a generated file where the system's reader could part from
// ours: any byte value, control bytes, the reader's blanks, and two-byte
// characters (a lead byte of the Chinese and Japanese code pages) whose second
// byte is a bracket, a line ending, an equals sign, a blank or other ASCII.
std::string Oddity(std::mt19937& Rng) {
  const auto Byte = [&Rng](int From, int To) {
    return static_cast<char>(std::uniform_int_distribution<int>(From, To)(Rng));
  };
  const std::string Second = "[]=\n\r \t;\x1a\v\f\"'";
  switch (std::uniform_int_distribution<int>(0, 4)(Rng)) {
    case 0:
      return std::string(1, Byte(0, 255));
    case 1:
      return std::string(1, "\0\v\f\x1a\x7f\x1b\x85\xa0"[Rng() % 8]);
    case 2:
      return std::string{Byte(0x81, 0xfe), Second[static_cast<size_t>(Byte(0, 12))]};
    case 3:
      return std::string{Byte(0x81, 0xfe), Byte(0x40, 0x7e)};
    default:
      return std::string{Byte(0x81, 0xfe), Byte(0x80, 0xfe)};
  }
}

// A random INI file. With Bytes, it may also hold what only a file of bytes
// can: GB 18030 text, and the oddities above.
std::string RandomIni(std::mt19937& Rng, bool Bytes) {
  const auto Pick = [&Rng](const auto& Options) {
    return Options[std::uniform_int_distribution<size_t>(0, std::size(Options) - 1)(Rng)];
  };
  const auto Chance = [&Rng](double P) { return std::bernoulli_distribution(P)(Rng); };
  // Blanks as the system's reader skips them, or an oddity, around names.
  const auto Around = [&] {
    std::string Out;
    while (Chance(0.3)) {
      Out += Bytes && Chance(0.3) ? Oddity(Rng) : std::string(1, " \t\v\f\x1a"[Rng() % 5]);
    }
    return Out;
  };
  const std::string Sections[] = {"update", "UPDATE",  " update ", "Update",    "ui",
                                  "其他",   "update2", "update]",  "update\0x"s};
  const std::string Keys[] = {"brelwick_restart",
                              "BRELWICK_Restart",
                              "  brelwick_restart ",
                              "dorn_restart",
                              "lang",
                              "名",
                              "brelwick_restart_x",
                              "brelwick_restart\0x"s,
                              "\0brelwick_restart"s};
  const std::string Values[] = {
      "Y", "N", "", " spaced value ", "中文", "a=b", "1", std::string(5000, 'v'), "a\0b"s};
  const char* Eols[] = {"\r\n", "\n", "\r"};
  const std::string Eol = Pick(Eols);

  std::string Text;
  const int Lines = std::uniform_int_distribution<int>(0, 14)(Rng);
  for (int I = 0; I < Lines; ++I) {
    switch (std::uniform_int_distribution<int>(0, 8)(Rng)) {
      case 0:
      case 1:
        // A header, or a line that almost is one.
        Text += Around() + "[" + Around() + Pick(Sections) + Around() +
                Pick(std::array<const char*, 4>{"]", "", "] ; c", "]x]"});
        if (Bytes && Chance(0.3)) Text += " ;" + Oddity(Rng);
        break;
      case 2:
        Text += "; comment";
        break;
      case 3:
        Text += Pick(std::array<const char*, 2>{"", "   "});
        break;
      case 4:
        Text += Around() + Pick(Keys) + Around();  // a key without a value
        break;
      case 5:
        if (Bytes) {
          for (int J = std::uniform_int_distribution<int>(1, 6)(Rng); J > 0; --J)
            Text += Oddity(Rng);
          break;
        }
        [[fallthrough]];
      default:
        Text += Around() + Pick(Keys) + Around() + "=" + Around();
        // 中文 in GB 18030
        Text += Bytes && Chance(0.1) ? "\xD6\xD0\xCE\xC4" : Pick(Values);
        if (Bytes && Chance(0.2)) Text += Oddity(Rng);
    }
    if (I + 1 < Lines || Chance(0.8)) Text += Eol;
  }
  return Text;
}

std::vector<std::string> Files() {
  std::vector<std::string> Out = {
      "",
      "[update]\r\nbrelwick_restart=Y\r\n",
      "[update]\r\nother=1\r\n\r\n[ui]\r\nx=2\r\n",
      "[ui]\r\nx=2\r\n",
      "[a]\r\nbrelwick_restart=Y\r\n[update]\r\ndorn_restart=Y\r\nbrelwick_restart=Y\r\n[b]\r\n",
      "[UpDaTe]\r\nBRELWICK_Restart=Y\r\n",
      "[update]\n  brelwick_restart \t=  Y  \nx=1\n",
      "  [ update ]  \nx=1\n",
      "; top\n[update]\n;brelwick_restart=Y\nx=1\n# tail\n",
      "brelwick_restart=Y\n[update]\n",
      "[update]\r\nx=1",
      "[ui]\nx=1",
      "[update]",
      "[update]\nx=1\n\n\n[ui]\n",
      "[update]\nx=1\n[ui]\n[update]\nbrelwick_restart=Y\n",
      "[update]\nbrelwick_restart=A\nbrelwick_restart=B\n",
      "\xEF\xBB\xBF[update]\r\nbrelwick_restart=Y\r\n",
      Utf16Le("[界面]\r\n名=值\r\n[update]\r\nx=1\r\n"),
      Utf16Le("[update]\r\nbrelwick_restart=是\r\n"),
      // Where the two readers could part.
      "[update]\r\nbrelwick_restart\r\nx=1\r\n",
      "[update]\r\n  brelwick_restart  \r\n",
      "[update]\rbrelwick_restart=Y\rx=1\r",
      "[ui]\rx=1\r[update]\ry=2\r",
      "[update\r\nbrelwick_restart=Y\r\n",
      "[update\r\nx=1\r\n[update]\r\ny=2\r\n",
      "[update]]\r\nbrelwick_restart=Y\r\n",
      "[update]x]\r\nbrelwick_restart=Y\r\n[update]\r\n",
      "[update] ; note\r\nbrelwick_restart=Y\r\n",
      "[update\0x]\r\na=1\r\n[update]\r\nb=2\r\n"s,
      "[ update\0 x ]\r\na=1\r\n[update]\r\n"s,
      "[ update \0x]\r\na=1\r\n[update]\r\nb=2\r\n"s,
      "[update]\r\nbrelwick_restart\0x=Y\r\nb=2\r\n"s,
      "[update]\r\n brelwick_restart\0 =Y\r\n"s,
      "[update]\r\nbrelwick_restart \0x=Y\r\n"s,
      "[update]\r\n\0brelwick_restart=Y\r\n"s,
      "[update]\r\nbrelwick_restart\0\r\n"s,
      Utf16Le("[update]\r\nbrelwick_restart\0x=Y\r\n"s),
      Utf16Be("[update\0x]\r\n[update]\r\n"s),
      // The reader's other blanks, around names and before a header.
      "[update]\r\nbrelwick_restart\x0b=Y\r\n",
      "[update]\r\n\x0c brelwick_restart=Y\r\n",
      "\x1a[update]\r\nbrelwick_restart=Y\r\n",
      "[\x1aupdate\v]\r\nbrelwick_restart=Y\r\n",
      Utf16Le("\x1a[update]\r\n\vbrelwick_restart\f=Y\r\n"),
      // Two-byte characters whose second byte is a bracket (沒, 註 in the
      // Chinese code pages) or a line ending.
      "[update] ;\x9b]\r\nbrelwick_restart=Y\r\n",
      "[update] ;\xa8S\xe6\xb3]\r\nbrelwick_restart=Y\r\n",
      "[ui]\r\nx=\x81\r\n[update]\r\nbrelwick_restart=Y\r\n",
      "[update]\r\nlang=\x81\nbrelwick_restart=Y\r\n",
      "[\x81]update]\r\nbrelwick_restart=Y\r\n",
      "[update]\r\nbrelwick_restart=Y\r\nx=\x81",
      "[update]\r\nx=\x81\0\r\nbrelwick_restart=Y\r\n"s,
  };
  // The fuzzer's seeds, among them a spread of what it has found: the fuzzer
  // checks the edit against a reader of its own, here the system reads.
  const std::string Seeds = std::string(SOURCE_FOLDER) + "/tests/fuzz/corpus";
  for (const std::string& Name : testing::ListFolder(Seeds))
    Out.push_back(ReadFile(Seeds + "/" + Name));

  std::mt19937 Rng(20261215);
  for (int I = 0; I < 300; ++I) {
    // Bytes, bytes with a UTF-8 byte-order mark, UTF-16 either way round.
    switch (I % 5) {
      case 0:
      case 1:
        Out.push_back(RandomIni(Rng, true));
        break;
      case 2:
        Out.push_back("\xEF\xBB\xBF" + RandomIni(Rng, false));
        break;
      case 3:
        Out.push_back(Utf16Le(RandomIni(Rng, false)));
        break;
      default:
        Out.push_back(Utf16Be(RandomIni(Rng, false)));
    }
  }
  return Out;
}

// A dump as the profile API matches it: section and key names without regard to case.
std::string Folded(const std::string& Dump) {
  std::string Out;
  bool InName = true;
  for (char C : Dump) {
    Out += InName && C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C;
    if (C == '=') InName = false;
    if (C == '\n') InName = true;
  }
  return Out;
}

// What a folded dump reads once brelwick_restart is N in the first section
// update: the key's line there set, or added at the section's end, or the
// section added at the end. The dump lists that first section under every
// header named update, so each of them changes alike.
std::string WithKeySet(const std::string& Dump) {
  std::vector<std::string> Lines;
  for (size_t At = 0; At < Dump.size();) {
    const size_t End = Dump.find('\n', At);
    Lines.push_back(Dump.substr(At, End - At));
    At = End + 1;
  }
  const std::string KeyLine = "> brelwick_restart=N";
  bool Found = false;
  for (size_t Section = 0; Section < Lines.size(); ++Section) {
    if (Lines[Section] != "[update]") continue;
    Found = true;
    size_t End = Section + 1;
    while (End < Lines.size() && !Lines[End].starts_with("[")) ++End;
    const auto Key =
        std::find_if(Lines.begin() + Section + 1, Lines.begin() + End, [](const std::string& Line) {
          return Line.substr(0, Line.find('=')) == "> brelwick_restart";
        });
    if (Key != Lines.begin() + End) {
      *Key = KeyLine;
    } else {
      Lines.insert(Lines.begin() + End, KeyLine);
    }
  }
  if (!Found) Lines.insert(Lines.end(), {"[update]", KeyLine});
  std::string Out;
  for (const std::string& Line : Lines) Out += Line + "\n";
  return Out;
}

// A code page the system reads files of bytes in, and the locale that gives it.
struct CodePage {
  const char* Locale;  // for LANG, or "" for Wine's own default
  const char* Number;  // as GetACP() gives it
};
const CodePage CodePages[] = {{"", "1252"}, {"zh_CN", "936"}, {"zh_TW", "950"}, {"ja_JP", "932"}};

// A case's name in a run's report: its code page's number.
void PrintTo(const CodePage& Page, std::ostream* Out) { *Out << Page.Number; }

// Edits each case both ways in the code page's process, and has the system
// read every result back, a few hundred cases to a run of the probe.
void ExpectSameReadBack(const std::vector<std::string>& Cases, const CodePage& Page) {
  testing::PrepareWine();
  std::vector<std::string> Locale;
  if (*Page.Locale != '\0') {
    Locale = {std::string("LANG=") + Page.Locale + ".UTF-8",
              "LOCPATH=" + testing::Locales(Page.Locale)};
  }
  for (size_t First = 0; First < Cases.size(); First += 400) {
    TempDir Dir;
    const size_t Last = std::min(Cases.size(), First + 400);
    for (size_t I = First; I < Last; ++I)
      WriteFile(Dir / (std::to_string(I) + ".system.ini"), Cases[I]);
    std::vector<std::string> Environment = Locale;
    Environment.push_back("INI_PROBE_FOLDER=" + testing::WindowsPath(Dir.Path()));
    const testing::RunResult R =
        testing::RunUnderWine(WINDOWS_INI_PROBE, "ini_probe.exe", Dir.Path(), Environment);
    ASSERT_EQ(R.ExitStatus, 0);
    ASSERT_EQ(ReadFile(Dir / "codepage.txt"), Page.Number);
    for (size_t I = First; I < Last; ++I) {
      const std::string Stem = Dir / std::to_string(I);
      // As the system's own edit reads back; or, where the system's writer
      // dropped what it could not read as it rewrote the file, as the file
      // read before, with the key set: every other line is kept.
      const std::string Edited = Folded(ReadFile(Stem + ".edited.dump"));
      const std::string System = Folded(ReadFile(Stem + ".system.dump"));
      if (Edited != WithKeySet(Folded(ReadFile(Stem + ".original.dump")))) {
        EXPECT_EQ(Edited, System) << "code page " << Page.Number << ", file " << I
                                  << ", escaped: " << ::testing::PrintToString(Cases[I]);
      }
    }
  }
}

class WineIni : public ::testing::TestWithParam<CodePage> {};

TEST_P(WineIni, EditReadsBackLikeTheSystemsOwn) { ExpectSameReadBack(Files(), GetParam()); }

// What the fuzzer found, read back through the system: the fuzzer checks
// the edit against a reader of its own, here the system reads. The test
// command's fuzzing run (a fixed seed: the same finds on every run), or the
// finds UPDATER_FUZZ_FINDS names (tools/explore.sh), in every code page.
TEST_P(WineIni, FuzzFindsReadBackLikeTheSystemsOwn) {
  const char* Explored = std::getenv("UPDATER_FUZZ_FINDS");
  const std::string Finds = Explored ? Explored : FUZZ_FINDS;
  if (Finds.empty() || !testing::Exists(Finds)) GTEST_SKIP() << "no fuzzing run to read back";
  std::vector<std::string> Cases;
  for (const std::string& Name : testing::ListFolder(Finds)) {
    std::string Text = ReadFile(Finds + "/" + Name);
    // Left out: UTF-16 of an odd length. The system reads the last unit's
    // second byte from beyond the end of the file, so that the same file
    // reads back differently from one read to the next; no edit can match it.
    const bool Utf16 = Text.starts_with("\xFF\xFE") || Text.starts_with("\xFE\xFF");
    if (!(Utf16 && Text.size() % 2 == 1)) Cases.push_back(std::move(Text));
  }
  std::cout << Cases.size() << " finds read back\n";
  ExpectSameReadBack(Cases, GetParam());
}

INSTANTIATE_TEST_SUITE_P(CodePages, WineIni, ::testing::ValuesIn(CodePages),
                         [](const auto& Info) { return std::string(Info.param.Number); });

}  // namespace
}  // namespace updater
