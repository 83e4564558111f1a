/*
 * Builds one in-memory line per COM port and a machine that reaches them through a provider, then
 * installs machine and environment as the ones the program's port, clock and key calls use. Time
 * moves in Advance, which alternates waits of the environment with turns of the machine; Run uses
 * it to let the last output leave. Port accesses come back through one trace callback, which feeds
 * both the access log and the one-shot hook of AfterAccess.
 */
#include "platform/sim/SimPlatform.h"

#include <algorithm>
#include <array>

#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/console/Display.h"
#include "platform/hw/CurrentMachine.h"
#include "platform/sim/MemoryLineImpl.h"
#include "platform/sim/PlatformResets.h"
#include "platform/sim/SimEnvironment.h"

namespace vorbex::sim {

namespace {

// Every simulated port exists and has its memory line.
class SimLines final : public platform::line::LineProvider {
 public:
  explicit SimLines(std::array<std::unique_ptr<MemoryLineImpl>, platform::hw::kComPortCount>& lines)
      : lines_(lines) {}
  bool Present(int) override { return true; }
  std::unique_ptr<platform::line::LineBackend> Open(int comNumber) override {
    // COM numbers start at 1, so COM2 uses lines_[1]; the number must lie from 1 to kComPortCount.
    return lines_[comNumber - 1]->MakeBackend();
  }

 private:
  std::array<std::unique_ptr<MemoryLineImpl>, platform::hw::kComPortCount>& lines_;
};

}  // namespace

// Members are destroyed in reverse order: the machine (whose UARTs use the
// lines) goes before the lines, and both before the environment.
struct SimPlatform::Impl {
  SimEnvironment environment;
  std::array<std::unique_ptr<MemoryLineImpl>, platform::hw::kComPortCount> lines;
  // Refers to the array while its pointers are still null; the constructor fills them before it
  // builds the machine that opens them.
  SimLines provider{lines};
  std::unique_ptr<platform::hw::Machine> machine;
  std::vector<PortAccess> accesses;
  bool recording = false;
  bool tracing = false;
  std::function<bool(const PortAccess&)> afterMatch;
  std::function<void()> afterAction;

  void Traced(const PortAccess& access) {
    if (recording) accesses.push_back(access);
    if (!afterMatch || !afterMatch(access)) return;
    // Both functions are cleared before the action runs, so its own port accesses, which come back
    // here, cannot set it off again, and it can arm a new pair. The local variable keeps the
    // running action alive when that happens.
    afterMatch = nullptr;
    const std::function<void()> action = std::move(afterAction);
    afterAction = nullptr;
    action();
    machine->Serve();
  }

  // The machine is traced only while something looks at the accesses. The
  // trace is installed once, so an action may arm the next one.
  void InstallTrace() {
    const bool wanted = recording || afterMatch;
    if (wanted == tracing) return;
    tracing = wanted;
    if (!wanted) {
      machine->SetTrace(nullptr);
      return;
    }
    machine->SetTrace([this](const PortAccess& access) { Traced(access); });
  }
};

SimPlatform::SimPlatform() : impl_(std::make_unique<Impl>()) {
  for (auto& line : impl_->lines) line = std::make_unique<MemoryLineImpl>(impl_->environment);
  impl_->machine = std::make_unique<platform::hw::Machine>(impl_->provider);
  RecordAccesses(true);
  platform::InstallEnvironment(&impl_->environment);
  platform::hw::InstallMachine(impl_->machine.get());
  ResetProcessState();
  platform::console::InstallDisplay(nullptr);
  platform::console::EnableTranscript(true);
  ResetConsoleState();
}

// Uninstalls both before impl_ is destroyed, so the installed pointers do not outlast their
// objects.
SimPlatform::~SimPlatform() {
  platform::hw::InstallMachine(nullptr);
  platform::InstallEnvironment(nullptr);
}

std::uint64_t SimPlatform::NowMicros() const { return impl_->environment.NowMicros(); }

void SimPlatform::SetLocalStart(const platform::LocalClock& start) {
  impl_->environment.SetLocalStart(start);
}

void SimPlatform::Advance(std::uint64_t micros) {
  const std::uint64_t target = impl_->environment.NowMicros() + micros;
  // WaitUntil may stop at an event before the target, so the loop repeats, serving the machine
  // after each stop. Advance(0) still makes one pass, which runs what is already due.
  do {
    impl_->environment.WaitUntil(target);
    impl_->machine->Serve();
  } while (impl_->environment.NowMicros() < target);
}

void SimPlatform::At(std::uint64_t micros, std::function<void()> action) {
  impl_->environment.Schedule(micros, std::move(action));
}

void SimPlatform::SetVideoMode(std::uint8_t mode) {
  impl_->machine->SetBiosByte(platform::kBiosVideoMode, mode);
}

void SimPlatform::SetArguments(std::vector<std::string> arguments) {
  platform::SetArguments(std::move(arguments));
}

TestDisk& SimPlatform::Disk() { return impl_->environment.Disk(); }

void SimPlatform::QueueKey(std::uint8_t code, std::uint64_t atMicros) {
  impl_->environment.QueueKey(code, atMicros);
}

platform::Cell SimPlatform::CellAt(int column, int row) const {
  return platform::ReadScreenCell(column, row);
}

std::string SimPlatform::RowText(int row) const {
  std::string text;
  text.reserve(platform::kScreenColumns);
  for (int column = 1; column <= platform::kScreenColumns; ++column) {
    text.push_back(static_cast<char>(platform::ReadScreenCell(column, row).character));
  }
  return text;
}

std::string SimPlatform::Transcript() const { return platform::console::Transcript(); }

MemoryLine& SimPlatform::Line(int comPort) {
  // COM1 is index 0. A port of 0 becomes a huge index in the cast, so at() throws
  // std::out_of_range for it, as for one past the last port.
  return *impl_->lines.at(static_cast<std::size_t>(comPort - 1));
}

const std::vector<PortAccess>& SimPlatform::Accesses() const { return impl_->accesses; }

void SimPlatform::ClearAccesses() { impl_->accesses.clear(); }

void SimPlatform::RecordAccesses(bool on) {
  impl_->recording = on;
  impl_->InstallTrace();
}

void SimPlatform::AfterAccess(std::function<bool(const PortAccess&)> match,
                              std::function<void()> action) {
  impl_->afterMatch = std::move(match);
  impl_->afterAction = std::move(action);
  impl_->InstallTrace();
}

// Only ProcessEnded is caught; another exception leaves Run at once, without the wait below.
std::optional<int> SimPlatform::Run(const std::function<void()>& body) {
  std::optional<int> code;
  try {
    body();
  } catch (const platform::ProcessEnded& ended) {
    code = ended.code;
  }
  // What the program wrote last still goes out on the line after it ends,
  // so the far end sees every byte.
  std::uint64_t lastOut = 0;
  for (const auto& line : impl_->lines) lastOut = std::max(lastOut, line->TransmitterFreeAt());
  // With lines free at 87 and 174 and the clock at 100, this advances 74; if all are free already,
  // no time passes.
  if (lastOut > NowMicros()) Advance(lastOut - NowMicros());
  return code;
}

}  // namespace vorbex::sim
