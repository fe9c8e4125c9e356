// The system's services with a test's hands on them: the executable, the
// arguments and the Documents folder are given, and notices, errors and
// starts are recorded instead of shown or made.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/system.h"

namespace updater::testing {

class RecordingSystem : public System {
 public:
  explicit RecordingSystem(std::string DocumentsPath = "") : Documents(std::move(DocumentsPath)) {}

  std::string Executable;               // what ExecutablePath answers
  std::vector<std::string> Args;        // what Arguments answers
  std::vector<std::string> Notices;     // texts shown, in order
  std::vector<std::string> Errors;      // errors shown, in order
  std::vector<std::string> Started;     // "program in folder", in order
  StartResult Answer{true, false, ""};  // what every start answers
  std::function<void()> BeforeStart;    // called before each start is recorded

  NativeString ExecutablePath() override { return Executable; }
  std::vector<NativeString> Arguments() override { return Args; }
  NativeString DocumentsFolder() override { return Documents; }
  AnsiCodePage CodePage() override { return AnsiCodePage::Bytes(); }
  StartResult StartProgram(const NativeString& Program, const NativeString& From) override {
    if (BeforeStart) BeforeStart();
    Started.push_back(Program + " in " + From);
    return Answer;
  }
  void ShowNotice(std::string_view Text) override { Notices.emplace_back(Text); }
  void ShowError(const NativeString& Text) override { Errors.push_back(Text); }

 private:
  std::string Documents;
};

}  // namespace updater::testing
