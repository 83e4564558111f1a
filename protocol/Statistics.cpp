#include "protocol/Statistics.h"

#include <cmath>

#include "display/FramedWindow.h"
#include "display/StatusLayout.h"
#include "platform/Console.h"
#include "platform/Hardware.h"

namespace vorbex::protocol {
namespace {

// The low word of the tick count wraps every 65536 ticks.
constexpr double kTickWordSpan = 65536.0;
// Seconds = ticks * 100 / 1820, that is ticks / 18.2.
constexpr double kHundredths = 100.0;
constexpr double kHundredthTicksPerSecond = 1820.0;
// Far above any serial line; keeps the figure a number the screen can show.
constexpr std::uint32_t kLargestRate = 2'000'000'000;

// Nearest integer, halves away from zero.
std::uint32_t RoundedRate(double rate) {
  const double rounded = std::round(rate);
  if (rounded >= kLargestRate) return kLargestRate;
  if (rounded <= 0.0) return 0;
  return static_cast<std::uint32_t>(rounded);
}

constexpr std::size_t kLongestEstimate = 40;
constexpr std::int32_t kSecondsPerMinute = 60;

}  // namespace

TickStamp TakeTickStamp() {
  return static_cast<TickStamp>(platform::ReadBiosWord(platform::kBiosTickCount));
}

// A reading below its start has wrapped once. A time of 0 counts as one
// second, so no rate divides by zero.
double ElapsedSeconds(TickStamp start, TickStamp reading) {
  if (reading < start) reading += kTickWordSpan;
  double seconds = (reading - start) * kHundredths / kHundredthTicksPerSecond;
  if (seconds == 0.0) seconds = 1.0;
  return seconds;
}

void StartTransferClock() { State().transferStartTicks = TakeTickStamp(); }

void StartBlockClock() { State().blockStartTicks = TakeTickStamp(); }

// One reading serves both clocks, each against its own start.
void AccountBlock(std::uint16_t length) {
  TransferState& state = State();
  state.nowTicks = TakeTickStamp();
  state.blockSeconds = ElapsedSeconds(state.blockStartTicks, state.nowTicks);
  state.lastBlockCps = RoundedRate(length / state.blockSeconds);
  state.totalBytes += length;
  state.totalSeconds = ElapsedSeconds(state.transferStartTicks, state.nowTicks);
  state.averageCps = RoundedRate(state.totalBytes / state.totalSeconds);
}

std::string FormatEstimate(std::uint32_t cps) {
  // The estimate is shown only after two accepted blocks, so cps is at least
  // 1 there; the guard keeps any other caller from dividing by zero.
  const std::int64_t divisor = cps == 0 ? 1 : cps;
  const auto totalSeconds = static_cast<std::int32_t>(State().fileSize / divisor);
  std::string text = std::to_string(totalSeconds / kSecondsPerMinute) + " Min and " +
                     std::to_string(totalSeconds % kSecondsPerMinute) + " Sec";
  if (text.size() > kLongestEstimate) text.resize(kLongestEstimate);
  return text;
}

// Written over "Calculating" on the status window's transfer-time row.
void ShowEstimate() {
  const display::WindowPoint at = display::kStatusLayout.transferTime.figure;
  display::PlaceCursor(at.column, at.row);
  platform::WriteText(FormatEstimate(State().averageCps));
}

}  // namespace vorbex::protocol
