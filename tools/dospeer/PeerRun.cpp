/*
 * Carries out one command and turns its result into an exit code. RunPeer opens the log, then the
 * line, and hands both to the echo loop or to a send or receive run. The two transfer runs deal
 * with the file first, then the handshake, then the pause and flush, and only then start an
 * engine, so a file that cannot be opened is reported before the handshake starts.
 */
#include "tools/dospeer/PeerRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "tools/dospeer/Clock.h"
#include "tools/dospeer/EventLog.h"
#include "tools/dospeer/ReceiveEngine.h"
#include "tools/dospeer/SendEngine.h"
#include "tools/dospeer/SerialLine.h"
#include "tools/dospeer/Synchronise.h"

namespace vorbex::dospeer {

namespace {

void Say(const std::string& text) { std::fprintf(stderr, "dos-peer: %s\n", text.c_str()); }

std::string Hex(std::uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

// Every byte that arrives after the run, one line each, until the line has
// been quiet for `quietMs` or hangs up.
void LogLateBytes(SerialLine& line, EventLog& log, std::uint32_t quietMs) {
  // Worked out in 64 bits: 5000 ms is 5,000,000,000 ns, more than 32 bits hold. A wait of 0 skips
  // the loop, so only the quiet note is written.
  const std::uint64_t quietNanos = static_cast<std::uint64_t>(quietMs) * kNanosPerMilli;
  std::uint64_t lastNanos = MonotonicNanos();
  while (MonotonicNanos() - lastNanos < quietNanos) {
    // Bytes are taken before the carrier is tested, so those already pending when the line hangs
    // up are still logged.
    if (line.RxPending()) {
      log.Note("after-end rx " + Hex(line.TakeByte()));
      lastNanos = MonotonicNanos();
    } else if (!line.CarrierPresent()) {
      log.Note("after-end hang-up");
      return;
    } else {
      line.AwaitByte();
    }
  }
  log.Note("after-end quiet");
}

int RunEcho(SerialLine& line, EventLog& log) {
  log.Note("echoing");
  while (true) {
    if (line.RxPending()) {
      line.PutByte(line.TakeByte());
    } else if (!line.CarrierPresent()) {
      log.Note("hang-up");
      return 0;
    } else {
      line.AwaitByte();
    }
  }
}

// The DOS run sequence after the handshake: the window is drawn, and only
// then is the ring emptied, so what arrived meanwhile is lost.
void DrawStatusScreenThenFlush(SerialLine& line, const Options& options, EventLog& log) {
  if (options.drawMs > 0) {
    log.Note("drawing the window");
    line.DelayMs(options.drawMs);
  }
  line.FlushReceive();
  log.Note("ring emptied, engine starts");
}

int RunSend(SerialLine& line, const Options& options, EventLog& log) {
  const int fd = ::open(options.file.c_str(), O_RDONLY);
  struct stat status {};
  if (fd < 0 || fstat(fd, &status) != 0) {
    Say(options.file + " NOT found!");
    if (fd >= 0) ::close(fd);
    return 1;
  }
  if (!Synchronise(line, true, log)) {
    ::close(fd);
    Say("not synchronised");
    return 1;
  }
  DrawStatusScreenThenFlush(line, options, log);
  const SendSettings settings{options.stallAfterBytes, options.stallMs, options.endNoise};
  const SendOutcome outcome =
      SendFile(line, fd, static_cast<std::uint64_t>(status.st_size), settings, log);
  ::close(fd);
  // Both are needed: an end run that went out does not count when the engine also reports a
  // failure.
  const bool delivered = outcome.endRunSent && !outcome.failed;
  log.Note(delivered ? "send completed" : "send failed");
  if (!delivered) Say("send failed");
  return delivered ? 0 : 1;
}

int RunReceive(SerialLine& line, const Options& options, EventLog& log) {
  // O_EXCL refuses a file that was there before the run, so it is neither overwritten nor deleted
  // by the cleanup below.
  const int fd = ::open(options.file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) {
    Say(errno == EEXIST ? options.file + " already exists!"
                        : options.file + ": " + std::strerror(errno));
    return 1;
  }
  // Shared by the failed handshake and the failed engine, so that a partial file is not left
  // behind to pass for a whole one.
  auto fail = [&](const std::string& why) {
    ::close(fd);
    ::unlink(options.file.c_str());
    log.Note("receive failed, file deleted");
    Say(why);
    return 1;
  };
  if (!Synchronise(line, false, log)) return fail("not synchronised");
  DrawStatusScreenThenFlush(line, options, log);
  const ReceiveOutcome outcome =
      ReceiveFile(line, fd, {options.cancelAfterBlocks, options.accountMs}, log);
  if (outcome.receiveAborted) return fail("receive failed");
  // Disk errors can show up as late as here, so success is reported only after both calls return
  // 0.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    ::unlink(options.file.c_str());
    Say(options.file + ": " + std::strerror(errno));
    return 1;
  }
  log.Note("receive completed");
  return 0;
}

}  // namespace

int RunPeer(const Options& options) {
  EventLog log;
  if (options.logFile && !log.Open(*options.logFile)) {
    Say(*options.logFile + ": " + std::strerror(errno));
    return 1;
  }
  std::string error;
  const std::unique_ptr<SerialLine> line = SerialLine::Open(options.device, options.baud, error);
  if (!line) {
    Say(error);
    return 1;
  }
  log.Note("line open at " + std::to_string(line->Baud()) + " bit/s");
  if (options.role == Role::kEcho) return RunEcho(*line, log);
  const int code =
      options.role == Role::kSend ? RunSend(*line, options, log) : RunReceive(*line, options, log);
  // Runs after a failed transfer too, and leaves the exit code as it was; the echo run has already
  // returned above.
  if (log.Enabled()) LogLateBytes(*line, log, options.lingerMs);
  return code;
}

}  // namespace vorbex::dospeer
