// Setting one key of the settings file so that it survives, beside the
// programs that write the file too: one algorithm for both systems, over the
// primitives of platform/file_system.h.
#pragma once

#include <string_view>

#include "platform/code_page.h"
#include "platform/file_system.h"

namespace updater {

// Sets Key in Section of the INI file at Path to Value (all ASCII), as the
// system's profile writer would: read once, edited as text (Ansi: how a file
// without a byte-order mark is read), written whole and put in place in one
// step; written in place only where another program holds the file so that
// it cannot be replaced but lets it be written (Windows). Creates the file
// or the section, never the folder. A link at Path is written through.
// False where the key could not be set; the file is then as it was.
[[nodiscard]] bool WriteIniKey(FileSystem& Files, const NativeString& Path,
                               std::string_view Section, std::string_view Key,
                               std::string_view Value, const AnsiCodePage& Ansi);

}  // namespace updater
