// Drives the updater's notices as a user would, on a real display under Wine:
// starts the program DRIVER_PROGRAM with the command line DRIVER_COMMAND_LINE
// in the folder DRIVER_DIRECTORY and, for every dialog box of that process,
// records what a user sees, then clicks OK. Writes its record to
// DRIVER_OUTPUT, in the form tests/support/ui_driver_record.h describes (the
// display tests read it through the same header): "watch" tells of each
// file in DRIVER_WATCH (';'-separated), "records" counts the files in
// DRIVER_RECORDS.
//
// With DRIVER_PICTURES, each box is also saved there as box-N.bmp. The program
// is ended when it has not finished within DRIVER_SECONDS (default 60).
#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "tests/programs/boxes_win32.h"
#include "tests/programs/helpers_win32.h"
#include "tests/support/ui_driver_record.h"

namespace {

using helpers::ClassOf;
using helpers::TextOf;
using helpers::Utf8;
using helpers::Variable;
using updater::testing::ui_record::Line;
namespace ui_record = updater::testing::ui_record;

std::vector<std::wstring> Split(const std::wstring& List) {
  std::vector<std::wstring> Out;
  for (size_t Start = 0; Start < List.size();) {
    const size_t End = std::min(List.find(L';', Start), List.size());
    if (End > Start) Out.push_back(List.substr(Start, End - Start));
    Start = End + 1;
  }
  return Out;
}

size_t CountFiles(const std::wstring& Folder) {
  if (Folder.empty()) return 0;
  WIN32_FIND_DATAW Found;
  const HANDLE Search = ::FindFirstFileW((Folder + L"\\run-*").c_str(), &Found);
  if (Search == INVALID_HANDLE_VALUE) return 0;
  size_t Count = 0;
  do {
    const std::wstring Name = Found.cFileName;
    if (Name.size() < 4 || Name.substr(Name.size() - 4) != L".tmp") ++Count;
  } while (::FindNextFileW(Search, &Found));
  ::FindClose(Search);
  return Count;
}

// The characters of Text the message font has no glyph for.
std::wstring MissingGlyphs(const std::wstring& Text) {
  NONCLIENTMETRICSW Metrics = {};
  Metrics.cbSize = sizeof Metrics;
  ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof Metrics, &Metrics, 0);
  const HFONT Font = ::CreateFontIndirectW(&Metrics.lfMessageFont);
  const HDC Screen = ::GetDC(nullptr);
  const HGDIOBJ Was = ::SelectObject(Screen, Font);
  std::vector<WORD> Glyphs(Text.size());
  ::GetGlyphIndicesW(Screen, Text.c_str(), static_cast<int>(Text.size()), Glyphs.data(),
                     GGI_MARK_NONEXISTING_GLYPHS);
  ::SelectObject(Screen, Was);
  ::ReleaseDC(nullptr, Screen);
  ::DeleteObject(Font);
  std::wstring Missing;
  for (size_t I = 0; I < Text.size(); ++I)
    if (Glyphs[I] == 0xFFFF) Missing += Text[I];
  return Missing;
}

// The face the system gives when asked for Marlett, the font whose letters
// draw the caption's buttons ("r" is the close button's cross): without it
// another face stands in, and the buttons show plain letters.
std::string SymbolFace() {
  LOGFONTW Wanted = {};
  Wanted.lfCharSet = SYMBOL_CHARSET;
  ::lstrcpyW(Wanted.lfFaceName, L"Marlett");
  const HFONT Font = ::CreateFontIndirectW(&Wanted);
  const HDC Screen = ::GetDC(nullptr);
  const HGDIOBJ Was = ::SelectObject(Screen, Font);
  wchar_t Face[LF_FACESIZE] = {};
  ::GetTextFaceW(Screen, LF_FACESIZE, Face);
  ::SelectObject(Screen, Was);
  ::ReleaseDC(nullptr, Screen);
  ::DeleteObject(Font);
  return Utf8(Face);
}

// The rows of a Width by Height bitmap of BitCount bits a pixel (each row
// padded to four bytes), after Paint(Memory, Screen) has drawn into it.
template <typename Painter>
std::vector<char> Draw(int Width, int Height, WORD BitCount, Painter Paint,
                       BITMAPINFOHEADER& Info) {
  const HDC Screen = ::GetDC(nullptr);
  const HDC Memory = ::CreateCompatibleDC(Screen);
  const HBITMAP Bitmap = ::CreateCompatibleBitmap(Screen, Width, Height);
  const HGDIOBJ Was = ::SelectObject(Memory, Bitmap);
  Paint(Memory, Screen);
  ::SelectObject(Memory, Was);
  Info = {};
  Info.biSize = sizeof Info;
  Info.biWidth = Width;
  Info.biHeight = Height;
  Info.biPlanes = 1;
  Info.biBitCount = BitCount;
  Info.biCompression = BI_RGB;
  const int Row = (Width * BitCount / 8 + 3) & ~3;
  std::vector<char> Rows(static_cast<size_t>(Row * Height));
  ::GetDIBits(Memory, Bitmap, 0, static_cast<UINT>(Height), Rows.data(),
              reinterpret_cast<BITMAPINFO*>(&Info), DIB_RGB_COLORS);
  ::DeleteObject(Bitmap);
  ::DeleteDC(Memory);
  ::ReleaseDC(nullptr, Screen);
  return Rows;
}

// Saves what the screen shows of Window as a 24-bit BMP.
void SavePicture(HWND Window, const std::wstring& Path) {
  RECT Box;
  ::GetWindowRect(Window, &Box);
  const int Width = Box.right - Box.left, Height = Box.bottom - Box.top;
  BITMAPINFOHEADER Info;
  const std::vector<char> Pixels = Draw(
      Width, Height, 24,
      [&](HDC Memory, HDC Screen) {
        ::BitBlt(Memory, 0, 0, Width, Height, Screen, Box.left, Box.top, SRCCOPY);
      },
      Info);

  BITMAPFILEHEADER File = {};
  File.bfType = 0x4D42;
  File.bfOffBits = sizeof File + sizeof Info;
  File.bfSize = File.bfOffBits + static_cast<DWORD>(Pixels.size());
  const HANDLE Out = ::CreateFileW(Path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD Written = 0;
  ::WriteFile(Out, &File, sizeof File, &Written, nullptr);
  ::WriteFile(Out, &Info, sizeof Info, &Written, nullptr);
  ::WriteFile(Out, Pixels.data(), static_cast<DWORD>(Pixels.size()), &Written, nullptr);
  ::CloseHandle(Out);
}

// 32-bit pixels of a Size by Size square: what the screen shows at Window's
// top left corner, or, with Icon given, Icon drawn on Background.
std::vector<char> Square(HWND Window, HICON Icon, COLORREF Background, int Size) {
  BITMAPINFOHEADER Info;
  return Draw(
      Size, Size, 32,
      [&](HDC Memory, HDC Screen) {
        if (Icon == nullptr) {
          RECT At;
          ::GetWindowRect(Window, &At);
          ::BitBlt(Memory, 0, 0, Size, Size, Screen, At.left, At.top, SRCCOPY);
          return;
        }
        const RECT All{0, 0, Size, Size};
        const HBRUSH Brush = ::CreateSolidBrush(Background);
        ::FillRect(Memory, &All, Brush);
        ::DeleteObject(Brush);
        ::DrawIconEx(Memory, 0, 0, Icon, Size, Size, 0, nullptr, DI_NORMAL);
      },
      Info);
}

// Which system icon the screen shows in the icon control Window: an icon
// handle means nothing outside its process, so the pixels are compared.
std::string IconShown(HWND Window) {
  const int Size = ::GetSystemMetrics(SM_CXICON);
  const std::vector<char> Shown = Square(Window, nullptr, 0, Size);
  // The corner of a system icon is transparent: it shows the background.
  const COLORREF Background =
      RGB(static_cast<unsigned char>(Shown[2]), static_cast<unsigned char>(Shown[1]),
          static_cast<unsigned char>(Shown[0]));
  for (const auto& [Name, Id] : {std::pair{"error", IDI_ERROR},
                                 {"warning", IDI_WARNING},
                                 {"information", IDI_INFORMATION},
                                 {"question", IDI_QUESTION}}) {
    if (Square(Window, ::LoadIconW(nullptr, Id), Background, Size) == Shown) return Name;
  }
  return "other";
}

// What a user sees of one box, as record lines; OkButton gets its OK button.
std::string Describe(HWND Box, HWND& OkButton) {
  std::string Out = Line(ui_record::Caption, Utf8(TextOf(Box)));
  std::wstring Text, Buttons;
  std::string Icon = "none";
  for (HWND Child : helpers::ControlsOf(Box)) {
    if (!::IsWindowVisible(Child)) continue;
    const std::wstring Class = ClassOf(Child);
    const LONG Style = ::GetWindowLongW(Child, GWL_STYLE);
    if (Class == L"Button") {
      if (!Buttons.empty()) Buttons += L",";
      Buttons += (::GetDlgCtrlID(Child) == IDOK ? L"OK:" : L"other:") + TextOf(Child);
      if (::GetDlgCtrlID(Child) == IDOK) OkButton = Child;
    } else if (Class == L"Static" && (Style & SS_TYPEMASK) == SS_ICON) {
      if (::SendMessageW(Child, STM_GETICON, 0, 0) != 0) Icon = IconShown(Child);
    } else if (Class == L"Static") {
      Text += TextOf(Child);
    }
  }
  Out += Line(ui_record::Text, Utf8(Text));
  Out += Line(ui_record::Buttons, Utf8(Buttons));
  Out += Line(ui_record::Icon, Icon);
  const HWND Owner = ::GetWindow(Box, GW_OWNER);
  Out +=
      Line(ui_record::Owner, Owner ? std::to_string(reinterpret_cast<uintptr_t>(Owner)) : "none");

  RECT Area, Rect;
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &Area, 0);
  ::GetWindowRect(Box, &Rect);
  const long Dx = (Rect.left + Rect.right) - (Area.left + Area.right);
  const long Dy = (Rect.top + Rect.bottom) - (Area.top + Area.bottom);
  const bool Centred = Dx >= -4 && Dx <= 4 && Dy >= -4 && Dy <= 4;  // twice the centre's offset
  Out += Line(ui_record::Centred, std::string(Centred ? "yes" : "no") + " " +
                                      std::to_string(Dx / 2) + " " + std::to_string(Dy / 2));

  const std::wstring Missing = MissingGlyphs(Text);
  Out += Line(ui_record::Glyphs, Missing.empty() ? std::string("all") : "missing " + Utf8(Missing));
  Out += Line(ui_record::Symbols, SymbolFace());
  return Out;
}

void Click(HWND Button) {
  RECT Rect;
  ::GetWindowRect(Button, &Rect);
  ::SetCursorPos((Rect.left + Rect.right) / 2, (Rect.top + Rect.bottom) / 2);
  INPUT Press[2] = {};
  Press[0].type = Press[1].type = INPUT_MOUSE;
  Press[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  Press[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  ::SendInput(2, Press, sizeof(INPUT));
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const std::wstring Program = Variable(L"DRIVER_PROGRAM");
  std::wstring CommandLine = Variable(L"DRIVER_COMMAND_LINE");
  const std::wstring Directory = Variable(L"DRIVER_DIRECTORY");
  const std::wstring Records = Variable(L"DRIVER_RECORDS");
  const std::wstring Pictures = Variable(L"DRIVER_PICTURES");
  const std::vector<std::wstring> Watched = Split(Variable(L"DRIVER_WATCH"));
  const std::wstring Seconds = Variable(L"DRIVER_SECONDS");
  const ULONGLONG Limit = 1000ull * (Seconds.empty() ? 60 : std::stoul(Seconds));

  std::string Record;
  STARTUPINFOW Startup = {};
  Startup.cb = sizeof Startup;
  PROCESS_INFORMATION Process = {};
  if (!::CreateProcessW(Program.c_str(), CommandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        Directory.empty() ? nullptr : Directory.c_str(), &Startup, &Process)) {
    Record = ui_record::ExitLine("not started");
  } else {
    const ULONGLONG Deadline = ::GetTickCount64() + Limit;
    std::set<HWND> Seen;
    int Boxes = 0;
    bool TimedOut = false;
    while (::WaitForSingleObject(Process.hProcess, 20) == WAIT_TIMEOUT) {
      if (::GetTickCount64() > Deadline) {
        ::TerminateProcess(Process.hProcess, 254);
        ::WaitForSingleObject(Process.hProcess, INFINITE);
        TimedOut = true;
        break;
      }
      for (HWND Box : helpers::BoxesOf(Process.dwProcessId)) {
        if (Seen.contains(Box)) continue;
        Seen.insert(Box);
        ::Sleep(300);  // drawn whole before it is looked at
        HWND Ok = nullptr;
        Record += ui_record::BoxLine(++Boxes) + Describe(Box, Ok);
        std::string Watch;
        for (const std::wstring& Path : Watched) {
          const std::wstring Name = Path.substr(Path.find_last_of(L'\\') + 1);
          const bool There = ::GetFileAttributesW(Path.c_str()) != INVALID_FILE_ATTRIBUTES;
          if (!Watch.empty()) Watch += ' ';
          Watch += Utf8(Name);
          Watch += There ? " yes" : " no";
        }
        Record += Line(ui_record::Watch, Watch);
        Record += Line(ui_record::Records, std::to_string(CountFiles(Records)));
        if (!Pictures.empty())
          SavePicture(Box, Pictures + L"\\box-" + std::to_wstring(Boxes) + L".bmp");
        // A real click on OK; the command itself should the click go astray.
        if (Ok != nullptr) Click(Ok);
        for (int Wait = 0; Wait < 100 && ::IsWindow(Box); ++Wait) ::Sleep(20);
        Record += Line(ui_record::Closed, ::IsWindow(Box) ? "command" : "click");
        if (::IsWindow(Box)) ::PostMessageW(Box, WM_COMMAND, IDOK, 0);
      }
    }
    DWORD Status = 0;
    ::GetExitCodeProcess(Process.hProcess, &Status);
    Record += ui_record::ExitLine(TimedOut ? "timeout" : std::to_string(Status));
    ::CloseHandle(Process.hThread);
    ::CloseHandle(Process.hProcess);
  }

  return helpers::SaveFile(Variable(L"DRIVER_OUTPUT"), Record) ? 0 : 1;
}
