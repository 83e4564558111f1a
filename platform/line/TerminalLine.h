// What the two terminal line backends share: the device, chunked input,
// the transmit schedule and the batching of written bytes. SerialPortLine
// and PtyLine add what differs between a serial port and a
// pseudo-terminal: when the transmitter is full, the modem lines, how the
// last output is waited for.
//
// Transmit pacing follows a TransmitSchedule of character times at the
// device's speed. Written bytes are held back in an OutputBatch (never more
// than the transmitter's depth) and handed to the kernel in one write()
// when the batch is full (or, when the line had nothing else to carry,
// holds the transmitter's least depth), when the first of them has been
// due on the line for OutputBatch::kHoldPastDueNanos without the batch
// filling up, before every wait, every blocking host call and the close,
// and when the program says that what it wrote is a whole answer
// (HandOverHeld, which leaves the descriptor's watch to the next wait).
//
// Input is read in chunks into the host buffer of HostInput. The descriptor
// is watched (so that arriving bytes end a sleep) while the UART wants
// bytes, as it stands when a sleep starts. While the program expects a run
// of bytes (ExpectInput), a sleep instead lasts as long as ExpectedInput
// says: the descriptor is left unwatched until the wait's end, and the last
// bytes of the run are watched for again. A read at end of file or with
// EIO is a hang-up, a lost carrier for good; bytes read before it are still
// delivered.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "platform/line/ExpectedInput.h"
#include "platform/line/HostInput.h"
#include "platform/line/LineBackend.h"
#include "platform/line/OutputBatch.h"
#include "platform/line/TerminalDevice.h"
#include "platform/line/TransmitSchedule.h"

namespace vorbex::platform::line {

class TerminalLine : public LineBackend {
 public:
  ~TerminalLine() override;
  TerminalLine(const TerminalLine&) = delete;
  TerminalLine& operator=(const TerminalLine&) = delete;

  std::size_t Receive(std::span<std::uint8_t> into) override;
  void SetReceiveInterest(bool wanted) override;
  void ExpectInput(std::size_t bytes) override;
  bool CanAccept() override;
  std::size_t Transmit(std::span<const std::uint8_t> bytes) override;
  LineSettings Settings() override { return device_->Settings(); }
  // The kind's own next change, made no later than the end of a wait for
  // expected input; 0 once hung up.
  std::uint64_t NextChangeMicros() final;
  void Note(ProgramMoment moment) override;
  // The held bytes go; the descriptor's watch is left for the next wait.
  void HandOverHeld() override;

  // Written bytes not yet handed to the kernel.
  std::size_t HeldBytes() const { return batch_.Count(); }

 protected:
  static constexpr std::uint64_t kWriteRetryMicros = 50;
  static constexpr std::uint64_t kDrainLimitMicros = 2'000'000;

  // `reach`: how far the transmitter takes bytes ahead of the line, at most
  // kMostHeld.
  TerminalLine(std::unique_ptr<TerminalDevice> device, TransmitSchedule::Reach reach);
  static constexpr std::size_t kMostHeld = 512;

  // Whether the transmitter takes no byte at `nowNanos` (beyond a full batch).
  virtual bool TransmitterFull(std::uint64_t nowNanos) = 0;
  // The next change of the line's own (output, hang-up), before the wait
  // for expected input; 0 when none is known.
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
  std::uint64_t NowMicros();
  std::uint64_t LastNowMicros() const { return nowMicros_; }

 private:
  void PassHeldOn(std::uint64_t nowMicros);
  void PassHeldOnIfDue();
  void UpdateWatch();
  // When a wait should end for expected input; 0 when it should not wait for it.
  std::uint64_t ExpectedInputWaitEndMicros();

  std::unique_ptr<TerminalDevice> device_;
  TransmitSchedule schedule_;
  bool hungUp_ = false;
  bool drained_ = false;
  bool receiveWanted_ = false;
  bool watching_ = false;

  std::array<std::uint8_t, kMostHeld> held_{};
  OutputBatch batch_;             // the first batch_.Count() bytes of held_
  bool batchOnIdleLine_ = false;  // its first byte found nothing else to go out
  bool writeBlocked_ = false;     // the last write() took less than offered
  bool retryWriteNow_ = false;    // a wait has ended since
  std::uint64_t writeTriedAtMicros_ = 0;

  HostInput input_;
  ExpectedInput expectedInput_;
  std::uint64_t expectedWaitEndMicros_ = 0;  // set as each wait starts; 0: none

  bool serviced_ = false;
  int servicesSinceClock_ = 0;
  std::uint64_t nowMicros_ = 0;
};

}  // namespace vorbex::platform::line
