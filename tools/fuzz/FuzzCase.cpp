#include "tools/fuzz/FuzzCase.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

#include "display/StatusScreen.h"
#include "platform/Files.h"
#include "platform/console/Display.h"
#include "platform/sim/SimPlatform.h"
#include "protocol/Engines.h"
#include "protocol/Statistics.h"
#include "protocol/WireFormat.h"
#include "record/TransferState.h"
#include "serial/ByteTransfer.h"
#include "serial/Port.h"
#include "tools/fuzz/FuzzLine.h"
#include "tools/fuzz/KeptFileCheck.h"
#include "tools/fuzz/ReceiverModel.h"
#include "tools/fuzz/SenderModel.h"

namespace vorbex::fuzz {

namespace {

constexpr std::uint64_t kMs = 1000;
constexpr std::uint64_t kReceiverQuietBound = 2111'000 * kMs;
constexpr std::uint64_t kReceiverDropBound = 105'000 * kMs;
constexpr std::uint64_t kSenderDropBound = 1'000 * kMs;
constexpr std::uint64_t kSupervisorPeriod = 100 * kMs;
// One case in this many leaves the line quiet after the far end is done,
// so that the engines' own give-ups run; the others hang up after a pause,
// which keeps the cases short.
constexpr std::uint32_t kQuietEndOneIn = 64;
const char* const kReceivedName = "RECV.DAT";
const char* const kSentName = "SEND.DAT";

std::uint64_t SenderQuietBound(std::uint64_t characterMicros) {
  return 8 * (1001 * 41 * kMs + 2060 * characterMicros) + 1000 * kMs;
}

// Thrown from a timed event when an engine runs past its bound.
struct Overrun {
  std::uint64_t micros;
};

const std::vector<std::uint8_t> kControls{protocol::EOT, protocol::CAN, protocol::SYN,
                                          protocol::ENQ, protocol::SUB, protocol::NAK};

Bytes MakeContent(Random& random, std::string& kind) {
  std::size_t size = 0;
  switch (random.Below(10)) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4: size = random.Below(65); break;
    case 5:
    case 6:
    case 7: size = random.Between(65, 2047); break;
    default:
      size = 2048 * random.Between(1, 3) + (random.Chance(300'000) ? 0 : random.Below(2048));
      break;
  }
  const std::uint32_t style = random.Below(3);
  Bytes content;
  content.reserve(size);
  while (content.size() < size) {
    if (style == 0 || (style == 2 && random.Chance(500'000))) {
      content.push_back(random.Byte());
      continue;
    }
    // Control values in runs and pairs, with a plain byte now and then.
    const std::uint8_t byte = random.Chance(850'000) ? random.Pick(kControls) : random.Byte();
    const std::size_t run = random.Pick(std::vector<std::size_t>{1, 2, 2, 3, 4, 10});
    for (std::size_t i = 0; i < run && content.size() < size; ++i) content.push_back(byte);
  }
  kind += " size=" + std::to_string(size) +
          (style == 0   ? " random"
           : style == 1 ? " controls"
                        : " mixed");
  return content;
}

DamageRates PickDamage(Random& random, std::string& kind, const char* direction) {
  const std::uint32_t level = random.Below(10);
  if (level < 4) return {};
  kind += std::string(" ") + direction + (level < 8 ? "=light" : "=heavy");
  if (level < 8) return {300, 100, 100, 8};
  return {4000, 1500, 1500, 24};
}

std::uint32_t PickSpeed(Random& random) {
  const std::uint32_t pick = random.Below(20);
  return pick < 15 ? 11520 : pick < 19 ? 92160 : 960;
}

// The run sequence's state around an engine: COM1 open, the status window
// drawn, the transfer clock started, the ring empty.
void BringUp() {
  State().portDigit = '1';
  State().logEnabled = false;
  serial::InitialisePort();
  display::DrawStatusScreen();
  display::ShowStatusText("Allok! ");
  protocol::StartTransferClock();
  serial::FlushReceive();
}

Bytes ReadWhole(const char* name) {
  Bytes bytes;
  const int fd = open(name, O_RDONLY);
  if (fd < 0) return bytes;
  std::uint8_t buffer[8192];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
    bytes.insert(bytes.end(), buffer, buffer + got);
  close(fd);
  return bytes;
}

void WriteWhole(const char* name, const Bytes& bytes) {
  const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  // A short write shows as a sender case whose file does not arrive whole.
  [[maybe_unused]] const ssize_t written = write(fd, bytes.data(), bytes.size());
  close(fd);
}

bool PairMadeByDamage(const std::vector<Arrival>& line, std::uint8_t value) {
  for (std::size_t i = 1; i < line.size(); ++i) {
    if (line[i].value == value && line[i - 1].value == value &&
        !(line[i].genuine && line[i - 1].genuine))
      return true;
  }
  return false;
}

bool SentNoReceive(const Bytes& sent) {
  const Bytes signal{protocol::NAK, protocol::NAK, protocol::NAK, protocol::NAK,
                     protocol::SUB, protocol::SUB, protocol::SUB, protocol::SUB};
  return std::search(sent.begin(), sent.end(), signal.begin(), signal.end()) != sent.end();
}

// Watches a running case every 100 ms of virtual time: hangs up once the
// far end is done (after a pause, unless the case keeps the line quiet),
// and stops an engine that runs past its bound.
class Supervisor {
 public:
  Supervisor(FuzzLine& line, Random& random, std::function<bool()> farEndDone,
             std::uint64_t quietBound, std::uint64_t dropBound)
      : line_(line),
        farEndDone_(std::move(farEndDone)),
        quietBound_(quietBound),
        dropBound_(dropBound),
        quietEnd_(random.Below(kQuietEndOneIn) == 0),
        hangUpPause_(random.Between(60, 3000) * kMs) {}

  void Start(std::uint64_t engineStart) {
    engineStart_ = engineStart;
    Schedule();
  }
  bool QuietEnd() const { return quietEnd_; }

  std::uint64_t Bound() const {
    std::uint64_t bound = std::max(line_.LastArrivalMicros(), engineStart_) + quietBound_;
    if (!line_.CarrierUp()) bound = std::min(bound, line_.CarrierDropMicros() + dropBound_);
    return bound;
  }

 private:
  void Schedule() {
    line_.Sim().At(line_.Sim().NowMicros() + kSupervisorPeriod, [this] { Check(); });
  }
  void Check() {
    const std::uint64_t now = line_.Sim().NowMicros();
    if (now > Bound()) throw Overrun{now - engineStart_};
    if (!quietEnd_ && line_.CarrierUp() && farEndDone_() &&
        now >= line_.LastArrivalMicros() + hangUpPause_) {
      line_.DropCarrier();
    }
    Schedule();
  }

  FuzzLine& line_;
  std::function<bool()> farEndDone_;
  std::uint64_t quietBound_;
  std::uint64_t dropBound_;
  bool quietEnd_;
  std::uint64_t hangUpPause_;
  std::uint64_t engineStart_ = 0;
};

// A carrier drop at a random moment of the case, in some cases: within
// `withinMicros` after `afterMicros` from now.
void MaybeDropCarrierLater(FuzzLine& line, Random& random, std::uint64_t afterMicros,
                           std::uint64_t withinMicros, std::string& kind) {
  if (!random.Chance(150'000)) return;
  const std::uint64_t at =
      line.Sim().NowMicros() + afterMicros + random.Below(static_cast<std::uint32_t>(withinMicros));
  kind += " drop@" + std::to_string(at / kMs) + "ms";
  line.Sim().At(at, [&line] { line.DropCarrier(); });
}

// Runs the engine; a fault result when it ends the process or overruns.
std::optional<CaseResult> RunEngine(sim::SimPlatform& sim, Supervisor& supervisor, void (*engine)(),
                                    std::uint64_t& endMicros) {
  const std::uint64_t start = sim.NowMicros();
  supervisor.Start(start);
  try {
    const std::optional<int> code = sim.Run([&] {
      engine();
      endMicros = sim.NowMicros();
    });
    if (code)
      return CaseResult{Outcome::Fault, "",
                        "the engine ended the process with code " + std::to_string(*code)};
  } catch (const Overrun& overrun) {
    return CaseResult{Outcome::Fault, "",
                      "no end after " + std::to_string(overrun.micros / kMs) +
                          " ms of virtual time, past the bound"};
  }
  if (endMicros > supervisor.Bound()) {
    return CaseResult{Outcome::Fault, "", "ended after the bound its time-outs allow"};
  }
  return std::nullopt;
}

// Frames that the line does not finish, its header whole and its data cut
// short, to end a case of random input: a block of zeros under a CRC of 0
// matches a block buffer never written, and a copy damaged in one byte
// before the cut one leaves the cut copy's missing bytes in the buffer.
std::vector<Bytes> CutFrames(Random& random, std::string& kind) {
  const std::size_t size = random.Between(2, 64);
  Bytes data(size);
  const bool zeros = random.Chance(500'000);
  if (!zeros)
    for (std::uint8_t& byte : data) byte = random.Byte();
  const Bytes frame = Frame(data);
  const auto cutAfter = [&frame](std::size_t dataBytes) {
    return Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(6 + dataBytes));
  };
  if (random.Chance(500'000)) {
    kind += zeros ? " cut-frame=zeros" : " cut-frame";
    return {cutAfter(random.Below(static_cast<std::uint32_t>(size)))};
  }
  const std::size_t damaged = random.Below(static_cast<std::uint32_t>(size - 1));
  Bytes refused = frame;
  refused[6 + damaged] ^= static_cast<std::uint8_t>(1u << random.Below(8));
  kind += " refused-then-cut-frame";
  return {refused, cutAfter(random.Between(static_cast<std::uint32_t>(damaged + 1),
                                           static_cast<std::uint32_t>(size - 1)))};
}

// Pure random bytes after the handshake, in bursts, sometimes ending with an
// EOT pair or with frames cut short; done once the last burst is due.
std::uint64_t ScheduleRandomInput(FuzzLine& line, Random& random, std::string& kind) {
  const std::uint32_t bursts = random.Between(1, 8);
  std::uint64_t at = line.Sim().NowMicros();
  std::vector<Bytes> input;
  for (std::uint32_t i = 0; i < bursts; ++i) {
    Bytes burst = random.Chance(500'000) ? NoiseBytes(random, random.Between(1, 80)) : Bytes{};
    for (std::uint32_t n = burst.empty() ? random.Between(1, 80) : 0; n > 0; --n)
      burst.push_back(random.Byte());
    input.push_back(std::move(burst));
  }
  std::string ending;
  if (random.Chance(250'000)) {
    // In place of the last burst, so that without the others the hunt
    // meets them clean.
    input.pop_back();
    for (Bytes& frame : CutFrames(random, ending)) input.push_back(std::move(frame));
  } else if (random.Chance(200'000)) {
    input.back().insert(input.back().end(), 2, protocol::EOT);
  }
  kind += " bursts=" + std::to_string(ending.empty() ? bursts : bursts - 1) + ending;
  for (const Bytes& burst : input) {
    line.Sim().At(at, [&line, burst] { line.Send(burst, false); });
    at += burst.size() * line.CharacterMicros() + random.Below(400) * kMs;
  }
  return at;
}

// When a correct sender's first frame (or an empty file's end run) comes
// after the receive started: about a second after the handshake, so that a
// slow receiver has emptied its ring by then; now and then at once, as
// from a peer that does not wait.
std::uint64_t SenderStartDelay(Random& random, std::string& kind) {
  if (random.Chance(250'000)) {
    kind += " start=at-once";
    return random.Below(5000);
  }
  return random.Between(700, 1100) * kMs;
}

// A case reads neither the port accesses nor the console's text; recording
// them would cost more than the rest of a case.
void Quiet(sim::SimPlatform& sim) {
  sim.RecordAccesses(false);
  platform::console::EnableTranscript(false);
}

CaseResult RunReceiverCase(Random& random, bool pureRandom) {
  sim::SimPlatform sim;
  ResetTransferState();  // every case starts from the program's state at start
  Quiet(sim);
  std::string kind = pureRandom ? "receiver/random-input" : "receiver/correct-sender";
  const std::uint32_t cps = PickSpeed(random);
  kind += " cps=" + std::to_string(cps);
  const DamageRates toProgram =
      pureRandom ? DamageRates{} : PickDamage(random, kind, "to-receiver");
  const DamageRates fromProgram =
      pureRandom ? DamageRates{} : PickDamage(random, kind, "to-sender");
  FuzzLine line(sim, random, cps, toProgram, fromProgram);

  TransferState& s = State();
  s.mode = 'R';
  s.isSending = false;
  s.fileName = kReceivedName;
  s.filePath = kReceivedName;
  s.transferFile.Bind(kReceivedName);
  platform::Delete(kReceivedName);
  if (platform::CreateNew(s.transferFile) != 0)
    return {Outcome::Fault, kind, "cannot create the received file"};
  s.createdTransferFile = true;
  BringUp();

  Bytes content;
  std::optional<SenderModel> sender;
  std::uint64_t inputEnds = 0;
  std::uint64_t senderStart = 0;
  if (pureRandom) {
    inputEnds = ScheduleRandomInput(line, random, kind);
  } else {
    content = MakeContent(random, kind);
    SenderHazards hazards;
    if (random.Chance(300'000)) hazards.stallPerMillion = 20'000;
    if (random.Chance(300'000)) hazards.headerHitPerMillion = 250'000;
    if (hazards.stallPerMillion != 0) kind += " stalls";
    if (hazards.headerHitPerMillion != 0) kind += " header-hits";
    sender.emplace(line, random, content, hazards);
    senderStart = SenderStartDelay(random, kind);
    sim.At(sim.NowMicros() + senderStart, [&sender] { sender->Start(); });
  }
  const std::uint64_t span = (content.size() + 100) * 3 * line.CharacterMicros() + 200 * kMs;
  MaybeDropCarrierLater(line, random, senderStart, span, kind);
  Supervisor supervisor(
      line, random, [&] { return pureRandom ? sim.NowMicros() >= inputEnds : sender->Done(); },
      kReceiverQuietBound, kReceiverDropBound);
  if (supervisor.QuietEnd()) kind += " quiet-end";

  std::uint64_t endMicros = 0;
  if (std::optional<CaseResult> fault =
          RunEngine(sim, supervisor, &protocol::ReceiveFile, endMicros)) {
    fault->kind = kind;
    return *fault;
  }
  // As the run sequence: a failed receive deletes its file, any other keeps it.
  platform::Close(s.transferFile);
  if (s.outcome == TransferOutcome::Failed) {
    platform::Delete(kReceivedName);
    return {Outcome::ReceiveFailed, kind, ""};
  }
  const Bytes kept = ReadWhole(kReceivedName);
  platform::Delete(kReceivedName);
  LineEvidence evidence;
  evidence.delivered = &line.Delivered();
  if (sender) {
    for (std::size_t block = 0; block < sender->BlockCount(); ++block) {
      evidence.firstSendingAt.push_back(sender->FirstSendingAt(block));
    }
    evidence.senderActedOnForgedPair = sender->ActedOnForgedPair();
  }
  evidence.receiverSentNoReceive = SentNoReceive(sim.Line(1).Sent());
  evidence.end = {endMicros, line.CarrierUp() ? 0 : line.CarrierDropMicros()};
  CaseResult result{Outcome::ReceivedWhole, kind, ""};
  switch (JudgeKeptFile(kept, content, evidence, result.fault)) {
    case KeptVerdict::Whole: result.outcome = Outcome::ReceivedWhole; break;
    case KeptVerdict::Collision: result.outcome = Outcome::Collision; break;
    case KeptVerdict::EndRule: result.outcome = Outcome::EndRule; break;
    case KeptVerdict::ForgedVerdict: result.outcome = Outcome::ForgedVerdict; break;
    case KeptVerdict::DoubledBlock: result.outcome = Outcome::DoubledBlock; break;
    case KeptVerdict::Fault: result.outcome = Outcome::Fault; break;
  }
  if (result.outcome != Outcome::Fault) result.fault.clear();
  return result;
}

bool EndsWithEndRun(const Bytes& sent) {
  return sent.size() >= 10 && std::all_of(sent.end() - 10, sent.end(),
                                          [](std::uint8_t b) { return b == protocol::EOT; });
}

CaseResult RunSenderCase(Random& random, bool chaotic) {
  sim::SimPlatform sim;
  ResetTransferState();  // every case starts from the program's state at start
  Quiet(sim);
  std::string kind = chaotic ? "sender/chaotic-receiver" : "sender/correct-receiver";
  const std::uint32_t cps = PickSpeed(random);
  kind += " cps=" + std::to_string(cps);
  const DamageRates toProgram = PickDamage(random, kind, "to-sender");
  const DamageRates fromProgram = PickDamage(random, kind, "to-receiver");
  FuzzLine line(sim, random, cps, toProgram, fromProgram);
  const Bytes content = MakeContent(random, kind);

  WriteWhole(kSentName, content);
  TransferState& s = State();
  s.mode = 'S';
  s.isSending = true;
  s.fileName = kSentName;
  s.filePath = kSentName;
  s.fileSize = static_cast<std::int32_t>(content.size());
  s.exactMultiple = content.size() % 2048 == 0;
  s.transferFile.Bind(kSentName);
  if (platform::OpenExisting(s.transferFile, platform::OpenMode::Read) != 0) {
    return {Outcome::Fault, kind, "cannot open the file to send"};
  }
  BringUp();

  ReceiverModel receiver(line, random, content, chaotic);
  const std::uint64_t span = (content.size() + 100) * 3 * line.CharacterMicros() + 200 * kMs;
  MaybeDropCarrierLater(line, random, 0, span, kind);
  // The sending engine ends on its own; the supervisor only bounds it.
  Supervisor supervisor(
      line, random, [] { return false; }, SenderQuietBound(line.CharacterMicros()),
      kSenderDropBound);

  std::uint64_t endMicros = 0;
  if (std::optional<CaseResult> fault =
          RunEngine(sim, supervisor, &protocol::SendFile, endMicros)) {
    fault->kind = kind;
    return *fault;
  }
  platform::Close(s.transferFile);
  if (s.outcome == TransferOutcome::Failed) return {Outcome::SendFailed, kind, ""};
  if (!EndsWithEndRun(sim.Line(1).Sent()))
    return {Outcome::Fault, kind, "succeeded without five EOT pairs at the end"};
  if (receiver.File() == content) return {Outcome::SentWhole, kind, ""};
  if (!chaotic && receiver.AcceptedCollision()) return {Outcome::Collision, kind, ""};
  const bool forged = PairMadeByDamage(line.Delivered(), protocol::SYN) ||
                      PairMadeByDamage(line.Delivered(), protocol::SUB) ||
                      receiver.SentFalseAcknowledgement();
  if (forged) return {Outcome::ForgedVerdict, kind, ""};
  return {Outcome::Fault, kind,
          "succeeded while its receiver holds " + std::to_string(receiver.File().size()) + " of " +
              std::to_string(content.size()) + " bytes"};
}

}  // namespace

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::ReceivedWhole: return "received whole";
    case Outcome::ReceiveFailed: return "receive failed (file deleted)";
    case Outcome::SentWhole: return "sent whole";
    case Outcome::SendFailed: return "send failed";
    case Outcome::Collision: return "CRC-16 collision (known limit)";
    case Outcome::EndRule: return "end signal by the rule (known limit)";
    case Outcome::ForgedVerdict: return "verdict made by damage (known limit)";
    case Outcome::DoubledBlock: return "block doubled after no-receive (known limit)";
    case Outcome::Fault: return "FAULT";
  }
  return "?";
}

CaseResult RunCase(std::uint64_t caseSeed) {
  Random random(caseSeed);
  const std::uint32_t pick = random.Below(20);
  if (pick < 9) return RunReceiverCase(random, false);
  if (pick < 12) return RunReceiverCase(random, true);
  if (pick < 17) return RunSenderCase(random, false);
  return RunSenderCase(random, true);
}

}  // namespace vorbex::fuzz
