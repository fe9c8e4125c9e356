// The UI driver's record: what the driver (tests/programs/ui_driver_win32.cpp)
// writes of each box it met on the display and of how the program ended, and
// what the display tests (tests/wine_display_test.cpp) read back. Both sides
// build this one header (plain C++: the driver is a Windows program), so the
// record has one description. UTF-8, a line each:
//
//   box 1
//   caption=Updater
//   text=…                      the text, read back from the dialog's control
//   buttons=OK:确定              every button: OK or other, and its text
//   icon=none|error|warning|information|question|other
//   owner=none|<window>
//   centred=yes|no dx dy        against the work area, 2 pixels of tolerance
//   glyphs=all|missing <chars>  in the font the dialog draws its text with
//   symbols=<face>              the font the caption's buttons are drawn from
//   watch=<name> yes|no …       whether each watched file exists
//   records=N                   programs started so far (their records)
//   closed=click|command        closed by a click on OK, or, that failing, by the command
//   box 2
//   …
//   exit=N                      the program's exit status, "timeout" or "not started"
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace updater::testing::ui_record {

// What the driver records of each box, by key.
inline constexpr char Caption[] = "caption";
inline constexpr char Text[] = "text";
inline constexpr char Buttons[] = "buttons";
inline constexpr char Icon[] = "icon";
inline constexpr char Owner[] = "owner";
inline constexpr char Centred[] = "centred";
inline constexpr char Glyphs[] = "glyphs";
inline constexpr char Symbols[] = "symbols";
inline constexpr char Watch[] = "watch";
inline constexpr char Records[] = "records";
inline constexpr char Closed[] = "closed";
// How the program ended, after the boxes.
inline constexpr char Exit[] = "exit";

// The driver's side: the line that opens box Number (from 1), a recorded
// value, and the program's end.
inline std::string BoxLine(int Number) { return "box " + std::to_string(Number) + "\n"; }
inline std::string Line(const std::string& Key, const std::string& Value) {
  return Key + "=" + Value + "\n";
}
inline std::string ExitLine(const std::string& How) { return Line(Exit, How); }

// The tests' side: one box as the driver saw it.
struct Box {
  std::map<std::string, std::string> Seen;
  std::string operator[](const std::string& Key) const {
    const auto It = Seen.find(Key);
    return It == Seen.end() ? "<not recorded>" : It->second;
  }
};

struct Record {
  std::vector<Box> Boxes;
  std::string Exit;  // empty when the driver recorded no end
};

inline Record Read(const std::string& Written) {
  Record Out;
  std::istringstream Lines(Written);
  for (std::string L; std::getline(Lines, L);) {
    const size_t Equals = L.find('=');
    if (L.starts_with("box ")) {
      Out.Boxes.emplace_back();
    } else if (Equals != std::string::npos && L.substr(0, Equals) == ui_record::Exit) {
      Out.Exit = L.substr(Equals + 1);
    } else if (Equals != std::string::npos && !Out.Boxes.empty()) {
      Out.Boxes.back().Seen[L.substr(0, Equals)] = L.substr(Equals + 1);
    }
  }
  return Out;
}

}  // namespace updater::testing::ui_record
