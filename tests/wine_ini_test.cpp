// The INI edit of the POSIX build against the system's own profile API, under
// Wine: both edit the same file, and the system reads each result back. Every
// section, key and value must read the same.
#include <gtest/gtest.h>

#include <random>

#include "platform/ini_edit.h"
#include "tests/support/files.h"
#include "tests/support/wine.h"

namespace updater {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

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

std::string RandomIni(std::mt19937& Rng) {
  const auto Pick = [&Rng](const auto& Options) {
    return Options[std::uniform_int_distribution<size_t>(0, std::size(Options) - 1)(Rng)];
  };
  const char* Sections[] = {"update", "UPDATE", " update ", "Update", "ui", "其他", "update2"};
  const char* Keys[] = {
      "brelwick_restart",  "BRELWICK_Restart", "  brelwick_restart ", "dorn_restart", "lang", "名",
      "brelwick_restart_x"};
  const char* Values[] = {"Y", "N", "", " spaced value ", "中文", "a=b", "1"};
  const char* Eols[] = {"\r\n", "\n"};
  const std::string Eol = Pick(Eols);

  std::string Text;
  const int Lines = std::uniform_int_distribution<int>(0, 14)(Rng);
  for (int I = 0; I < Lines; ++I) {
    switch (std::uniform_int_distribution<int>(0, 6)(Rng)) {
      case 0:
        Text += std::string("[") + Pick(Sections) + "]";
        break;
      case 1:
        Text += "; comment";
        break;
      case 2:
        Text += Pick(std::array<const char*, 2>{"", "   "});
        break;
      default:
        Text +=
            std::string(Pick(Keys)) + Pick(std::array<const char*, 2>{"=", " = "}) + Pick(Values);
    }
    if (I + 1 < Lines || std::bernoulli_distribution(0.8)(Rng)) Text += Eol;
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
  };
  std::mt19937 Rng(20261215);
  for (int I = 0; I < 300; ++I) {
    const std::string Text = RandomIni(Rng);
    Out.push_back(I % 4 == 3 ? Utf16Le(Text) : Text);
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

TEST(WineIniTest, EditReadsBackLikeTheSystemsOwn) {
  testing::PrepareWine();
  TempDir Dir;
  const std::vector<std::string> Cases = Files();
  for (size_t I = 0; I < Cases.size(); ++I) {
    const std::string Stem = Dir / std::to_string(I);
    WriteFile(Stem + ".system.ini", Cases[I]);
    WriteFile(Stem + ".edited.ini",
              ApplyIniSplice(Cases[I], PlanIniEdit(Cases[I], "update", "brelwick_restart", "N")));
  }
  const testing::RunResult R =
      testing::RunUnderWine(WINDOWS_INI_PROBE, "ini_probe.exe", Dir.Path(),
                            {"INI_PROBE_FOLDER=" + testing::WindowsPath(Dir.Path())});
  ASSERT_EQ(R.ExitStatus, 0);
  for (size_t I = 0; I < Cases.size(); ++I) {
    const std::string Stem = Dir / std::to_string(I);
    EXPECT_EQ(Folded(ReadFile(Stem + ".edited.dump")), Folded(ReadFile(Stem + ".system.dump")))
        << "file " << I << ":\n"
        << Cases[I];
  }
}

}  // namespace
}  // namespace updater
