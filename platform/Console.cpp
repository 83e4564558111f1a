// The console services on top of the video memory: the program-facing
// functions of Console.h and the platform-internal display hooks of
// console/Display.h.
#include <cerrno>
#include <string>

#include "platform/Console.h"
#include "platform/Process.h"
#include "platform/console/ConsoleState.h"
#include "platform/console/Display.h"
#include "platform/console/TextScreen.h"
#include "platform/hw/MachineMoments.h"

namespace vorbex::platform {

namespace {

constexpr std::uint8_t kLineFeed = 10;
constexpr std::uint8_t kCarriageReturn = 13;
constexpr std::uint8_t kBackspace = 8;
constexpr std::uint8_t kBell = 7;

using console::ConsoleState;
using console::TheConsoleState;

console::Display* g_display = nullptr;
bool g_transcriptOn = false;

void NoteOutputFailed() {
  // Reported once: the exit chain may write again, and a second fault
  // there would cut the chain short.
  const int osError = errno;
  TheConsoleState().outputFailed = true;
  RaiseRunTimeFault(Fault::ConsoleWrite, "console write", "standard output", osError);
}

void EmitPlain(std::string_view text) {
  if (text.empty()) return;
  ConsoleState& state = TheConsoleState();
  if (g_transcriptOn) state.transcript.append(text);
  if (g_display == nullptr || state.outputFailed) return;
  if (!g_display->Text(text)) NoteOutputFailed();
}

void AfterCursorMove() {
  ConsoleState& state = TheConsoleState();
  const int row = state.screen.Image().cursorRow0;
  if (row != state.plainRow && state.lineOpen) {
    state.lineOpen = false;
    state.plainRow = row;
    EmitPlain("\n");
  }
  state.plainRow = row;
}

// Writes bytes through the teletype rules and the plain-text path.
void WriteBytes(std::string_view bytes) {
  CheckPendingSignal();
  hw::TellBusy();
  ConsoleState& state = TheConsoleState();
  std::string plain;
  plain.reserve(bytes.size());
  for (char c : bytes) {
    const auto character = static_cast<std::uint8_t>(c);
    switch (character) {
      case kLineFeed:
        plain.push_back('\n');
        state.lineOpen = false;
        break;
      case kCarriageReturn:
      case kBackspace:
      case kBell: break;
      default:
        plain.push_back(c);
        state.lineOpen = true;
        break;
    }
    state.screen.Put(character);
  }
  state.plainRow = state.screen.Image().cursorRow0;
  EmitPlain(plain);
  // A signal that interrupted the output (nobody reads it) ends the run here.
  CheckPendingSignal();
}

}  // namespace

void ResetConsole() {
  // The screen is always 80x25 here; the video mode byte does not change it.
  TheConsoleState().screen.ResetVideo();
  AfterCursorMove();
  if (g_display != nullptr) g_display->ConsoleReset();
}

void SetTextWindow(int x1, int y1, int x2, int y2) {
  if (TheConsoleState().screen.SetWindow(x1, y1, x2, y2)) AfterCursorMove();
}

ScreenPosition WindowExtent() { return TheConsoleState().screen.Extent(); }

void ClearWindow() {
  hw::TellBusy();
  TheConsoleState().screen.Clear();
  AfterCursorMove();
}

void MoveCursor(int x, int y) {
  if (TheConsoleState().screen.MoveCursor(x, y)) AfterCursorMove();
}

int CursorColumn() { return TheConsoleState().screen.CursorColumn(); }
int CursorRow() { return TheConsoleState().screen.CursorRow(); }

void SetHardwareCursor(int column0, int row0) {
  TheConsoleState().screen.SetHardwareCursor(column0, row0);
  AfterCursorMove();
}

void SetForeground(std::uint8_t colour) {
  console::TextScreen& screen = TheConsoleState().screen;
  screen.SetAttribute(static_cast<std::uint8_t>((screen.Attribute() & 0xF0) | (colour & 0x0F)));
}

void SetBackground(std::uint8_t colour) {
  console::TextScreen& screen = TheConsoleState().screen;
  screen.SetAttribute(
      static_cast<std::uint8_t>((screen.Attribute() & 0x0F) | ((colour & 0x07) << 4)));
}

std::uint8_t TextAttribute() { return TheConsoleState().screen.Attribute(); }
void SetTextAttribute(std::uint8_t attribute) { TheConsoleState().screen.SetAttribute(attribute); }

void WriteText(std::string_view text) { WriteBytes(text); }

void WriteChar(std::uint8_t character) {
  const char c = static_cast<char>(character);
  WriteBytes(std::string_view(&c, 1));
}

void WriteNumber(std::int32_t value, int width) {
  std::string digits = std::to_string(value);
  if (width > 0 && digits.size() < static_cast<std::size_t>(width)) {
    digits.insert(0, static_cast<std::size_t>(width) - digits.size(), ' ');
  }
  WriteBytes(digits);
}

void WriteNewLine() { WriteBytes("\r\n"); }

void SetDirectVideo(bool on) { TheConsoleState().directVideo = on; }
bool DirectVideo() { return TheConsoleState().directVideo; }
// The keyboard is raw (Ctrl-Break is a plain key, Ctrl-C the Esc key) and
// a terminal has no retrace to wait for, so there is nothing to switch.
void SetBreakCheck(bool) {}
void SetRetraceWait(bool) {}

Cell ReadScreenCell(int column, int row) {
  if (column < 1 || row < 1 || column > kScreenColumns || row > kScreenRows) return Cell{};
  return TheConsoleState().screen.Image().At(column - 1, row - 1);
}

}  // namespace vorbex::platform

namespace vorbex::platform::console {

ConsoleState& TheConsoleState() {
  static ConsoleState state;
  return state;
}

void InstallDisplay(Display* display) { g_display = display; }

void FlushDisplay() {
  if (g_display == nullptr) return;
  g_display->Present(TheConsoleState().screen.Image());
  if (!TheConsoleState().outputFailed && !g_display->Flush()) NoteOutputFailed();
}

const ScreenImage& CurrentScreen() { return TheConsoleState().screen.Image(); }

void EnableTranscript(bool on) { g_transcriptOn = on; }
std::string Transcript() { return TheConsoleState().transcript; }

}  // namespace vorbex::platform::console
