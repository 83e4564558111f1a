// The usage text, the argument rules, and the checks of the transfer file
// and of the port's setting.
#include "run/CommandLine.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Files.h"
#include "platform/Hardware.h"
#include "platform/Process.h"
#include "record/TransferFile.h"
#include "record/TransferState.h"

namespace vorbex {
namespace {

constexpr unsigned kExistsPauseMs = 2000;

bool HasExactlyThreeArguments() { return platform::Arguments().size() == 3; }

void WriteLine(std::string_view text) {
  platform::WriteText(text);
  platform::WriteNewLine();
}

// The version text without the blank the window and the logs keep after it.
std::string_view TrimmedVersionText() {
  std::string_view text = kVersionText;
  while (text.ends_with(' ')) text.remove_suffix(1);
  return text;
}

char UpperCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

void ShowUsage() {
  const std::string banner = "  VORBEX " + std::string(kVersionText);
  const std::array<std::string_view, 11> lines = {
      "",
      banner,
      "",
      " VORBEX needs this input:",
      "",
      " VORBEX S4 [Drv][Dir]<filename.typ> {/D}  (send via COM4 DirectVideo)",
      " VORBEX R3 [Drv][Dir]<filename.typ> {/F}  (recv via COM3 BIOS Vid & FIFO)",
      " VORBEX S1 [Drv][Dir]<filename.typ>       (send via COM1 BIOS Vid)",
      " VORBEX S2 [Drv][Dir]<filename.typ> {/L}  (send via COM2 BIOS Vid & Disable Log)",
      "",
      " Items in {} are optional and enabled!",
  };
  for (std::string_view line : lines) WriteLine(line);
}

void AnswerInformationRequest(std::string_view packageVersion) {
  const std::vector<std::string>& arguments = platform::Arguments();
  if (arguments.size() != 1) return;
  if (arguments[0] == "--help") {
    ShowUsage();
  } else if (arguments[0] == "--version") {
    WriteLine("VORBEX " + std::string(packageVersion) + " (" + std::string(TrimmedVersionText()) +
              ")");
  } else {
    return;
  }
  platform::EndProcess(0);
}

bool ValidateArguments() {
  TransferState& state = State();
  const char digit = state.portDigit;
  if (digit < '1' || digit > '4') return false;
  if (state.mode != 'R' && state.mode != 'S') return false;

  // Options count only on a command line of exactly three arguments; the
  // letters are seen wherever they stand within the first 40 characters.
  if (HasExactlyThreeArguments()) {
    for (std::size_t i = 0; i < state.optionText.Length(); ++i) {
      state.optionText.Set(i, UpperCase(state.optionText.At(i)));
    }
    const std::string_view options = state.optionText.View();
    if (options.find('D') != std::string_view::npos) platform::SetDirectVideo(true);
    if (options.find('F') != std::string_view::npos) state.fifoEnabled = true;
    if (options.find('L') != std::string_view::npos) state.logEnabled = false;
  }
  return true;
}

bool CheckTransferFile() {
  TransferState& state = State();
  platform::DosFile check;
  check.Bind(TransferPath());
  bool result = true;

  if (state.mode == 'S') {
    // Sending needs read access only: a read-only file is sent normally.
    const std::uint16_t opened = platform::OpenExisting(check, platform::OpenMode::Read);
    if (opened != 0) {
      platform::WriteNewLine();
      platform::WriteText("  ");
      platform::WriteText(state.fileName.View());
      WriteLine(" NOT found!");
      result = false;
    } else if (!platform::IsRegularFile(check)) {
      // A pipe, a device or a file whose size does not tell its contents
      // cannot be cut into blocks by its size.
      platform::WriteNewLine();
      platform::WriteText("  ");
      platform::WriteText(state.fileName.View());
      WriteLine(" is not a regular file!");
      result = false;
    } else if (const std::int64_t length = platform::FileLengthChecked(check);
               length > kLargestFileSize) {
      // Its byte count could not be shown in the window nor logged.
      platform::WriteNewLine();
      platform::WriteText("  ");
      platform::WriteText(state.fileName.View());
      WriteLine(" is too large! (" + std::to_string(length) + " bytes; at most " +
                std::to_string(kLargestFileSize) + " can be sent)");
      result = false;
    } else {
      state.fileSize = static_cast<std::int32_t>(length);
      if (state.fileSize % kBlockSize == 0) state.exactMultiple = true;
    }
  } else {
    // Anything of that name counts as existing, whatever its access
    // rights, a link to nothing included: only a free name lets the
    // receive go on.
    const std::uint16_t probe = platform::OpenExisting(check, platform::OpenMode::Read);
    const bool found = probe != platform::ResultCode(platform::Fault::FileNotFound) &&
                       probe != platform::ResultCode(platform::Fault::PathNotFound);
    if (found || platform::NameExists(TransferPath())) {
      if (check.IsOpen()) platform::Close(check);
      platform::WriteText(state.fileName.View());
      WriteLine(" already exists!");
      platform::DelayMs(kExistsPauseMs);
      return false;
    }
  }

  platform::Close(check);
  return result;
}

bool CheckPortSetting() { return platform::PortSettingAccepted(State().portDigit - '0'); }

}  // namespace vorbex
