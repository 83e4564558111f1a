// VORBEX with COM1 behind a double of a USB serial adapter, for measuring
// what the modem-line reads cost.
//   VORBEX_COM1=PTY  vorbex-adapter-double S1|R1 NAME
// The device is a pseudo-terminal driven through the serial-port backend,
// whose modem lines come from the double: each read of the lines (TIOCMGET
// on a real adapter) takes VORBEX_ADAPTER_READ_US microseconds of blocking
// time (default 1000, a USB round trip), the change counters cost nothing
// (a driver keeps them in memory) and never move, and DCD, CTS and DSR are
// on. With VORBEX_ADAPTER_COUNTERS=0 the double has no counters, like a
// driver that offers none. On exit the number of line reads goes to
// standard error as "adapter line reads: N".
//
// With VORBEX_ADAPTER_LINES=device the lines and the counters are the
// device's own (a real serial port's ioctls), only counted: the reads of
// each go to standard error on exit as "adapter line reads: N" and
// "adapter counter reads: N" (the VM test lane's figure of the reads per
// block on the kernel's drivers).
#include <sys/ioctl.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/host/HostPlatform.h"
#include "platform/hw/CurrentMachine.h"
#include "platform/line/AbsentLine.h"
#include "platform/line/HostLines.h"
#include "platform/line/LineProvider.h"
#include "platform/line/ModemLines.h"
#include "platform/line/SerialPortLine.h"
#include "run/RunTransfer.h"

namespace {

using namespace vorbex::platform;

long SettingOr(const char* name, long fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtol(value, nullptr, 10) : fallback;
}

std::atomic<int> lineReads{0};  // the lines may be read in a thread of their own

class CostlyModemLines final : public line::ModemLineSource {
 public:
  CostlyModemLines(long readMicros, bool hasCounters)
      : readMicros_(readMicros), hasCounters_(hasCounters) {}
  ~CostlyModemLines() override {
    std::fprintf(stderr, "adapter line reads: %d\n", lineReads.load());
  }
  bool ReadLines(int& lines) override {
    ++lineReads;
    const timespec cost{readMicros_ / 1'000'000, (readMicros_ % 1'000'000) * 1000};
    ::nanosleep(&cost, nullptr);
    lines = TIOCM_CAR | TIOCM_CTS | TIOCM_DSR;
    return true;
  }
  bool ReadCounters(line::ModemCounters& counters) override {
    counters = {};
    return hasCounters_;
  }

 private:
  long readMicros_;
  bool hasCounters_;
};

// The device's own lines, with each read counted.
class CountedDeviceLines final : public line::ModemLineSource {
 public:
  explicit CountedDeviceLines(int fd) : device_(fd) {}
  ~CountedDeviceLines() override {
    std::fprintf(stderr, "adapter line reads: %d\nadapter counter reads: %d\n", lineReads.load(),
                 counterReads_.load());
  }
  bool ReadLines(int& lines) override {
    ++lineReads;
    return device_.ReadLines(lines);
  }
  bool ReadCounters(line::ModemCounters& counters) override {
    ++counterReads_;
    return device_.ReadCounters(counters);
  }

 private:
  line::DeviceModemLines device_;
  std::atomic<int> counterReads_{0};
};

std::unique_ptr<line::ModemLineSource> ModemLinesFor(int fd) {
  const char* lines = std::getenv("VORBEX_ADAPTER_LINES");
  if (lines != nullptr && std::string(lines) == "device")
    return std::make_unique<CountedDeviceLines>(fd);
  return std::make_unique<CostlyModemLines>(SettingOr("VORBEX_ADAPTER_READ_US", 1000),
                                            SettingOr("VORBEX_ADAPTER_COUNTERS", 1) != 0);
}

class AdapterDoubleLines final : public line::LineProvider {
 public:
  bool Present(int comNumber) override { return comNumber == 1; }
  std::unique_ptr<line::LineBackend> Open(int comNumber) override {
    std::string failure;
    auto device =
        comNumber == 1 ? line::TerminalDevice::Open(line::HostDeviceName(1), failure) : nullptr;
    if (!device) return std::make_unique<line::AbsentLine>();
    const int fd = device->Fd();
    return std::make_unique<line::SerialPortLine>(std::move(device), false, ModemLinesFor(fd));
  }
};

}  // namespace

int main(int argc, char** argv) {
  host::InstallHostPlatform(argc, argv, FaultReport::Brief);
  // The process ends through _exit: the machine must outlive main, and the
  // count is written when the line closes (the exit drains and closes it).
  static AdapterDoubleLines lines;
  static hw::Machine machine{lines};
  hw::InstallMachine(&machine);
  vorbex::RunTransfer();
}
