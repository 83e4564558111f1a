// What the two terminal line backends share: the device, chunked input,
// the transmit schedule and the batching of written bytes. SerialPortLine
// and PtyLine add what differs between a serial port and a
// pseudo-terminal: when the transmitter is full, the modem lines, how the
// last output is waited for.
//
// Transmit pacing follows a TransmitSchedule of character times at the
// device's speed. Written bytes are held back (never more than a UART
// FIFO's worth) and handed to the kernel in one write() when the batch is
// full, when the first of them has been due on the line for a few
// microseconds without the batch filling up, and before every wait, every
// blocking host call and the close.
//
// Input is read in chunks into the host buffer of HostInput. The descriptor
// is watched (so that arriving bytes end a sleep) while the UART wants
// bytes, as it stands when a sleep starts. While the program expects a run
// of bytes (ExpectInput), a sleep instead gathers them: the descriptor is
// left unwatched and the sleep ends when up to a FIFO's worth more of
// them are due at the line's speed (at most kGatherMicros), which spares a
// wake per byte where a driver hands bytes over one at a time. They are
// timed from the run's start as the reads pin it down (not from the last
// read, which may come long after the bytes it found arrived in a batch).
// The last kWatchedTail bytes of the run are always watched for, so the
// run's end reaches the program when it arrives. A read at end of file or with
// EIO is a hang-up, a lost carrier for good; bytes read before it are still
// delivered.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "platform/line/HostInput.h"
#include "platform/line/LineBackend.h"
#include "platform/line/TerminalDevice.h"
#include "platform/line/TransmitSchedule.h"

namespace vorbex::platform::line {

class TerminalLine : public LineBackend {
 public:
  // The longest a wait gathers expected input.
  static constexpr std::uint64_t kGatherMicros = 6000;

  ~TerminalLine() override;
  TerminalLine(const TerminalLine&) = delete;
  TerminalLine& operator=(const TerminalLine&) = delete;

  std::size_t Receive(std::span<std::uint8_t> into) override;
  void SetReceiveInterest(bool wanted) override;
  void ExpectInput(std::size_t bytes) override;
  bool CanAccept() override;
  std::size_t Transmit(std::span<const std::uint8_t> bytes) override;
  LineSettings Settings() override { return device_->Settings(); }
  // The kind's own next change, made no later than the end of a sleep that
  // gathers expected input; 0 once hung up.
  std::uint64_t NextChangeMicros() final;
  void Note(ProgramMoment moment) override;

  // Written bytes not yet handed to the kernel.
  std::size_t HeldBytes() const { return heldCount_; }

 protected:
  static constexpr std::uint64_t kWriteRetryMicros = 50;
  static constexpr std::uint64_t kDrainLimitMicros = 2'000'000;

  // `transmitDepth`: bytes the transmitter takes ahead of the line, at most
  // kMostHeld.
  TerminalLine(std::unique_ptr<TerminalDevice> device, std::size_t transmitDepth);
  static constexpr std::size_t kMostHeld = 64;

  // Whether the transmitter takes no byte at `nowNanos` (beyond a full batch).
  virtual bool TransmitterFull(std::uint64_t nowNanos) = 0;
  // The next change of the line's own (output, hang-up), before gathering;
  // 0 when none is known.
  virtual std::uint64_t OwnNextChangeMicros() = 0;
  virtual void NoteByteTaken() {}
  // The line showed it is still there: bytes came, or a read found none.
  virtual void NoteLineAlive() {}
  // A wait has ended, early or at its deadline.
  virtual void NoteWaitOver(ProgramMoment) {}
  // The device has been hung up (once, when it is first seen).
  virtual void NoteHungUp() {}
  // Once the held bytes are with the kernel: waits (until `limitMicros` at
  // most) for the line to carry them.
  virtual void AwaitLastCharacters(std::uint64_t limitMicros) = 0;

  // The subclass's destructor calls this first, while its hooks still work.
  void DrainOutput();
  // When a blocked write is tried again; 0 when none is blocked.
  std::uint64_t WriteRetryMicros();

  int Fd() const { return device_->Fd(); }
  TerminalDevice& Device() { return *device_; }
  TransmitSchedule& Schedule() { return schedule_; }
  bool HungUp() const { return hungUp_; }
  void NoteHangUp();
  bool Watching() const { return watching_; }
  // Driven by a machine, the backend times everything by the clock reading
  // of the machine's last service or wait, one per register access (a
  // moment old at most, which only makes the transmitter look busier);
  // used on its own it reads the clock at each call.
  std::uint64_t Now();
  std::uint64_t LastNow() const { return now_; }

 private:
  static constexpr std::size_t kWatchedTail = 8;
  static constexpr std::size_t kGatheredMost = 64;

  void PassHeldOn(std::uint64_t now);
  void PassHeldOnIfDue();
  void UpdateWatch();
  std::uint64_t GatherDeadline();
  void NoteRunBytes(std::size_t got);

  std::unique_ptr<TerminalDevice> device_;
  TransmitSchedule schedule_;
  bool hungUp_ = false;
  bool drained_ = false;
  bool receiveWanted_ = false;
  bool watching_ = false;

  std::array<std::uint8_t, kMostHeld> held_{};
  std::size_t heldCount_ = 0;
  std::uint64_t heldDueAtNanos_ = 0;  // when the line starts on the first held byte
  bool writeBlocked_ = false;         // the last write() took less than offered
  bool retryWriteNow_ = false;        // a wait has ended since
  std::uint64_t writeTriedAt_ = 0;

  HostInput input_;
  std::size_t expected_ = 0;         // bytes of an expected run still to come from the device
  std::size_t runRead_ = 0;          // bytes of the run read so far
  std::uint64_t runStartNanos_ = 0;  // the latest the run can have started, by the line's pace
  std::uint64_t gatherUntil_ = 0;

  bool serviced_ = false;
  int servicesSinceClock_ = 0;
  std::uint64_t now_ = 0;
};

}  // namespace vorbex::platform::line
