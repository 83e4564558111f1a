// The simulated platform for tests: virtual time, an in-memory line behind
// each COM port whose far end is the test, scripted keys, a fixed local
// date and time, and the video memory read back as cells.
//
// Constructing a SimPlatform installs it and resets the platform's own
// state (process, console); its destructor uninstalls it. The
// program's state above the platform is its caller's to reset. Program code runs on the test's
// thread; a pause (DelayMs, a status-register wait) moves the virtual clock at once, running the
// scheduled deliveries and the peer callbacks that fall due.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Console.h"
#include "platform/Environment.h"
#include "platform/hw/PortAccess.h"
#include "platform/line/LineBackend.h"
#include "platform/sim/TestDisk.h"

namespace vorbex::sim {

// The accesses the simulated platform records are the machine's own.
using platform::hw::AccessKind;
using platform::hw::PortAccess;

// The far end of one COM port's line.
class MemoryLine {
 public:
  virtual ~MemoryLine() = default;
  virtual void SetCarrier(bool on) = 0;  // DCD seen by the program
  virtual void SetCts(bool on) = 0;
  virtual bool Dtr() const = 0;
  virtual bool Rts() const = 0;
  // Bytes reach the program's UART at the given virtual time (now when 0),
  // paced at the line rate.
  virtual void Deliver(const std::vector<std::uint8_t>& bytes, std::uint64_t atMicros = 0) = 0;
  // Every byte the program has put on the line, in order.
  virtual const std::vector<std::uint8_t>& Sent() const = 0;
  virtual void ClearSent() = 0;
  // Called for each byte the program puts on the line, when it is on the line.
  virtual void OnByteSent(std::function<void(std::uint8_t)> peer) = 0;
  // Characters per second of the line (default 11520, i.e. 115200 baud).
  virtual void SetCharactersPerSecond(std::uint32_t cps) = 0;
  // The character format the device reports (default 8 data bits, no
  // parity, 1 stop bit).
  virtual void SetFormat(platform::line::CharacterFormat format) = 0;
  // Every count of expected bytes the program told the line, in order.
  virtual const std::vector<std::size_t>& Expectations() const = 0;
  // Bytes delivered that the UART has not taken yet (arrived or on the way).
  virtual std::size_t Waiting() const = 0;
  // Called for each moment of its progress the machine tells the line
  // (for tests of the machine's waits).
  virtual void OnMoment(std::function<void(platform::line::ProgramMoment)> observer) = 0;
  // The line takes the next byte at once, as a backend that batches its
  // output does when it hands the batch over.
  virtual void FreeTransmitter() = 0;
};

class SimPlatform {
 public:
  SimPlatform();
  ~SimPlatform();
  SimPlatform(const SimPlatform&) = delete;
  SimPlatform& operator=(const SimPlatform&) = delete;

  // Time. Starts at 18 March 1992, 14:05:00 local time.
  std::uint64_t NowMicros() const;
  void SetLocalStart(const platform::LocalClock& start);
  void Advance(std::uint64_t micros);  // runs what falls due meanwhile
  // Schedules a callback at a virtual time (for scripted peers).
  void At(std::uint64_t micros, std::function<void()> action);

  void SetVideoMode(std::uint8_t mode);  // BIOS byte 0040:0049, 3 by default
  void SetArguments(std::vector<std::string> arguments);

  // Keys become available at a virtual time (now when 0).
  void QueueKey(std::uint8_t code, std::uint64_t atMicros = 0);

  // Screen: cells at 1-based screen positions, and the plain text written.
  platform::Cell CellAt(int column, int row) const;
  std::string RowText(int row) const;  // 80 characters
  std::string Transcript() const;      // console output as lines

  MemoryLine& Line(int comPort);  // 1 to 4; carrier and CTS on by default

  // The disk the program's files go to: real files, but it may fill up.
  TestDisk& Disk();

  // Every port access, vector change and BIOS write, in order.
  const std::vector<PortAccess>& Accesses() const;
  void ClearAccesses();
  // Off: accesses are no longer recorded (for long runs that never look).
  void RecordAccesses(bool on);
  // Runs `action` once, right after the first port access that `match`
  // accepts has taken effect, and then has the machine serve its devices,
  // so that a byte the action delivers now reaches the UART and its
  // interrupt between that access and the program's next one.
  void AfterAccess(std::function<bool(const PortAccess&)> match, std::function<void()> action);

  // Runs the body; returns the exit code when it ends the process
  // (EndProcess, a run-time fault), nothing when it returns.
  std::optional<int> Run(const std::function<void()>& body);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorbex::sim
