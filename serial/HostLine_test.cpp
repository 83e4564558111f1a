// Bytes through the whole host path: the serial layer and the UART model in
// one process put bytes on a pseudo-terminal, the virtual null-modem cable
// carries them paced, and the serial layer of a second process takes them
// from its receive ring. Nothing may be lost or reordered on the way.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Process.h"
#include "platform/host/HostPlatform.h"
#include "record/TransferState.h"
#include "serial/ByteTransfer.h"
#include "serial/Port.h"
#include "testing/NullModem.h"
#include "testing/TestDirectory.h"

namespace vorbex {
namespace {
namespace fs = std::filesystem;

std::uint8_t PatternByte(std::size_t index) {
  return static_cast<std::uint8_t>((index * 7 + index / 251) & 0xFF);
}

// Runs `body` in a child process on the host platform with COM1 behind
// `device`; returns the child's exit code.
template <typename Body>
pid_t StartOnHost(const std::string& device, Body body) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("VORBEX_COM1", device.c_str(), 1);
    char name[] = "serial-host-test";
    char* argv[] = {name, nullptr};
    platform::host::InstallHostPlatform(1, argv, platform::FaultReport::Diagnostic);
    State().portDigit = '1';
    if (!serial::InitialisePort()) platform::EndProcess(3);
    const int code = body();
    serial::RestorePort();
    platform::EndProcess(code);
  }
  return pid;
}

// Waits for a file another process makes; the limit only bounds a failure.
bool AwaitFile(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

int ExitCodeOf(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class HostLine : public ::testing::TestWithParam<int> {};

TEST_P(HostLine, BytesReachTheFarRingInOrderWithNoneLost) {
  const int baud = GetParam();
  // About a second of line time, but at most a little less than the ring
  // holds: the protocol never has more than one frame in flight, and a
  // longer stream at the top speed would measure how fast this test's
  // consumer runs (under sanitizers, on a loaded machine) rather than the
  // line.
  const std::size_t count =
      std::min<std::size_t>(static_cast<std::size_t>(baud) / 10, 2 * kBlockSize);
  testing::TestDirectory dir;
  const std::string received = (dir.Path() / "received").string();
  const std::string ready = (dir.Path() / "receiver-ready").string();
  const std::string stats = (dir.Path() / "stats.json").string();
  testing::NullModem cable({"--baud", std::to_string(baud), "--stats", stats});
  ASSERT_TRUE(cable.Ready());

  pid_t receiver = StartOnHost(cable.EndB(), [&] {
    testing::WriteFile(ready, std::string("up"));
    std::vector<std::uint8_t> bytes;
    std::uint64_t lastByteMs = platform::MonotonicMs();
    while (bytes.size() < count && platform::MonotonicMs() - lastByteMs < 3000) {
      if (State().ring.rxPending) {
        bytes.push_back(serial::TakeByte());
        lastByteMs = platform::MonotonicMs();
      } else {
        platform::DelayMs(1);
      }
    }
    std::ofstream(received, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return State().ring.droppedBytes == 0 ? 0 : 4;
  });
  // The sender starts once the receiver's port is up (its end is open and
  // its ring takes bytes).
  ASSERT_TRUE(AwaitFile(ready));
  pid_t sender = StartOnHost(cable.EndA(), [&] {
    for (std::size_t i = 0; i < count; ++i)
      serial::SendByte(PatternByte(i), serial::CarrierTest::Skip);
    return 0;
  });

  EXPECT_EQ(ExitCodeOf(sender), 0);
  EXPECT_EQ(ExitCodeOf(receiver), 0) << "4: bytes found the ring full";
  cable.Stop();

  // The rate the cable saw, for the record (speed is judged by the
  // benchmark, not here).
  std::ifstream statsFile(stats);
  std::string json{std::istreambuf_iterator<char>(statsFile), std::istreambuf_iterator<char>()};
  const auto field = [&](const char* name) {
    const std::size_t at = json.find(name);
    return at == std::string::npos ? 0.0 : std::stod(json.substr(at + std::strlen(name)));
  };
  const double bytes = field("\"a_to_b\": {\"bytes\": ");
  const double spanSeconds = (field("\"last_ns\": ") - field("\"first_ns\": ")) / 1e9;
  if (bytes > 1 && spanSeconds > 0) {
    const double ratio = (bytes - 1) / spanSeconds / (baud / 10.0);
    RecordProperty("rate_of_line_rate", std::to_string(ratio));
    std::printf("carried %.0f bytes at %.4f of the line rate\n", bytes, ratio);
  }

  std::ifstream in(received, std::ios::binary);
  std::vector<std::uint8_t> got{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
  ASSERT_EQ(got.size(), count);
  std::size_t firstWrong = count;
  for (std::size_t i = 0; i < count && firstWrong == count; ++i) {
    if (got[i] != PatternByte(i)) firstWrong = i;
  }
  EXPECT_EQ(firstWrong, count) << "first byte out of order or changed";
}

INSTANTIATE_TEST_SUITE_P(Speeds, HostLine, ::testing::Values(115200, 921600),
                         [](const ::testing::TestParamInfo<int>& baud) {
                           return "Baud" + std::to_string(baud.param);
                         });

}  // namespace
}  // namespace vorbex
