// The one record of a run that every layer reads and writes. Each field
// starts with its value at program start; `ResetTransferState` puts them all
// back (tests use it between runs).
//
// This header includes only the platform's data types, so that the serial,
// protocol and display layers can read the record without depending on the
// engines or the run sequence.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/Files.h"
#include "platform/Hardware.h"
#include "platform/Process.h"
#include "record/CountedString.h"

namespace vorbex {

inline constexpr std::uint16_t kBlockSize = 2048;
inline constexpr std::size_t kBlockBufferSize = 2050;
inline constexpr std::uint16_t kRxRingSize = 5120;
// The largest file a send takes: the window's figures and the logs' byte
// count are signed 32-bit, as the file size field is.
inline constexpr std::int32_t kLargestFileSize = 2147483647;

using TickStamp = double;

struct SavedPortState {
  bool saved = false;  // SavePortState has run in this process
  std::uint16_t biosCom3Base = 0;
  std::uint16_t biosCom4Base = 0;
  std::uint8_t interruptEnable = 0;
  std::uint8_t picMask = 0;
  platform::InterruptVector receiveVector;
  std::uint8_t modemStatus = 0;
};

struct WindowColours {
  std::uint8_t frameForeground = 14;
  std::uint8_t frameBackground = 4;
  std::uint8_t windowForeground = 15;
  std::uint8_t windowBackground = 1;
};

struct FramedWindowState {
  std::uint8_t savedAttribute = 0;
  std::uint16_t savedCursorColumn = 0;
  std::uint16_t savedCursorRow = 0;
  std::uint8_t screenColumns = 0;
  std::uint8_t screenRows = 0;
};

// The receive ring, slots 1 to 5120 (index 0 unused). One producer, the
// receive interrupt; the main flow changes it only with interrupts disabled.
struct RxRingState {
  std::array<std::uint8_t, kRxRingSize + 1> slots{};
  volatile std::uint16_t rxHead = 1;
  volatile std::uint16_t rxTail = 1;
  volatile std::uint16_t rxCount = 0;
  volatile bool rxPending = false;
  std::uint32_t droppedBytes = 0;  // bytes that found the ring full
};

// How the transfer ends. The engine that runs sets it, the run sequence
// settles it, and the exit code, the outcome line, the far side's cancel
// run and the exit trap read it.
enum class TransferOutcome : std::uint8_t {
  Running,    // the engine is still moving the file
  Delivered,  // the whole file is across: the sender's end run is out, or
              // the receiver has written every block (not yet flushed)
  Failed,     // the file did not get across: exit code 1, and a received
              // file is deleted
  Kept,       // the received file is flushed to disk: from here on nothing
              // removes it, and the run ends as a success
};

// The sender's frame on the line, as far as a cancel run that ends the
// transfer early must finish it (protocol::FrameBytesOwed). The sending
// engine keeps it here because the run's end and the exit trap read it.
struct SentFrame {
  bool awaitingVerdict = false;  // the header is out, and no verdict accepted the block yet
  bool nakSeen = false;          // the receiver's NAK pair cut the data short
  std::uint16_t byteIndex = 0;   // the next data byte to go out
};

struct TransferState {
  // Command line and options.
  CountedString<2> commandText;
  char mode = '\0';
  char portDigit = '\0';
  CountedString<40> fileName;  // what the screen and the logs show
  std::string filePath;        // the whole argument, used for file operations
  CountedString<40> optionText;
  bool fifoEnabled = false;
  bool logEnabled = true;
  CountedString<3> biosLabel{" ON"};
  CountedString<3> logLabel{" ON"};
  CountedString<3> fifoLabel{"OFF"};

  // Transfer file.
  platform::DosFile transferFile;
  bool isSending = false;
  bool createdTransferFile = false;  // OpenTransferFile created it in this run
  std::int32_t fileSize = 0;
  bool exactMultiple = false;

  // Port.
  std::uint16_t portBase = platform::hw::kComWiring[0].base;
  std::uint8_t portIrq = platform::hw::kComWiring[0].irq;
  CountedString<5> portName{"COM1:"};
  std::uint16_t lsrPort = platform::hw::kComWiring[0].base + platform::hw::UART_LSR;
  std::uint16_t msrPort = platform::hw::kComWiring[0].base + platform::hw::UART_MSR;
  SavedPortState savedPort;
  bool lineLost = false;  // a send gave up waiting for CTS or the transmitter
  // One character's time on the line, read from the divisor latch as the
  // port opens; until then, the fastest speed's.
  std::uint32_t characterMicros = 10 * 1'000'000u / platform::hw::UART_DIVISOR_BASE;

  // Receive ring.
  RxRingState ring;

  // Display.
  WindowColours colours;
  std::uint8_t windowOriginColumn = 0;
  std::uint8_t windowOriginRow = 0;
  FramedWindowState framedWindow;
  // The status text names a problem; the engine puts "Allok!" back over it
  // once the line is good again.
  bool statusShowsProblem = false;

  // Blocks.
  std::array<std::uint8_t, kBlockBufferSize> blockBuffer{};
  std::uint32_t blockNumber = 1;  // counts on past 65535: the number is not on the line
  std::uint16_t blockLength = 0;  // bytes in the block on the line, 1 to 2048
  SentFrame sentFrame;
  std::uint8_t lastKey = 0;

  // Outcome.
  TransferOutcome outcome = TransferOutcome::Running;
  // The peer's CAN pair ended the handshake.
  bool handshakeCancelledByPeer = false;
  // The message of the last log entry asked for in this run, also one that
  // option L kept out of the transfer log: the outcome line names it.
  std::string lastLogMessage;

  // Statistics.
  std::int32_t totalBytes = 0;
  // Characters per second as measured: a fast line carries more than 65535.
  std::uint32_t lastBlockCps = 0;
  std::uint32_t averageCps = 0;
  TickStamp transferStartTicks = 0;
  TickStamp blockStartTicks = 0;
  TickStamp nowTicks = 0;
  double blockSeconds = 0;
  double totalSeconds = 0;

  // Exit.
  platform::ExitHandler previousExitHandler = nullptr;
};

TransferState& State();
void ResetTransferState();

// The engines end a transfer through these, and the run sequence fails one
// whose handshake failed. A failure overrides a delivery before it (an
// abort key read right after the last block), nothing overrides a failure,
// and nothing a file that is kept.
void FailTransfer();
void DeliverTransfer();

inline constexpr std::string_view kVersionText = "2.31 18-MAR-92 ";

}  // namespace vorbex
