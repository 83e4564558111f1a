/*
 * Turns data and control values into Telnet wire form and takes the server's stream apart one byte
 * at a time. Decode is a state machine whose state, pending verb and partial subnegotiation live
 * in the object, so the stream may be cut between calls at any byte. It hands each completed
 * option request to Negotiate, which appends answers to the replies, and each completed
 * subnegotiation to SubNegotiation, which stores the reported speed or modem state. The encoders
 * keep no state and only append, so their output can follow bytes already queued.
 */
#include "platform/line/Rfc2217Codec.h"

#include <initializer_list>
#include <string>

namespace vorbex::platform::line {

using namespace telnet;

namespace {

// Byte by byte: GCC 12 reports a false overflow for an insert of an
// initializer list at -O3.
void Append(std::initializer_list<std::uint8_t> bytes, Rfc2217Codec::Bytes& out) {
  for (std::uint8_t byte : bytes) out.push_back(byte);
}

void Command(std::uint8_t verb, std::uint8_t option, Rfc2217Codec::Bytes& out) {
  Append({kIac, verb, option}, out);
}

// The value goes through EncodeData because a 255 in it would otherwise read as the start of a
// command. The framing IAC bytes around it must stay single.
void ComPortCommand(std::uint8_t code, std::span<const std::uint8_t> value,
                    Rfc2217Codec::Bytes& out) {
  Append({kIac, kSb, kComPort, code}, out);
  Rfc2217Codec::EncodeData(value, out);
  Append({kIac, kSe}, out);
}

// The modem lines whose changes the server is asked to notify.
constexpr std::uint8_t kModemStateMask = kModemCd | kModemDsr | kModemCts;

}  // namespace

Rfc2217Codec::Rfc2217Codec() {
  // The greeting goes out before anything arrives: its requests count as
  // made, so that the server's agreement is not answered again.
  weWill_[kBinary] = weWill_[kSuppressGoAhead] = weWill_[kComPort] = true;
  theyWill_[kBinary] = theyWill_[kSuppressGoAhead] = true;
}

// A request added here needs its flag set in the constructor too, or the server's agreement would
// draw a second answer.
Rfc2217Codec::Bytes Rfc2217Codec::Greeting() {
  Bytes out;
  Command(kWill, kBinary, out);
  Command(kDo, kBinary, out);
  Command(kWill, kSuppressGoAhead, out);
  Command(kDo, kSuppressGoAhead, out);
  Command(kWill, kComPort, out);
  return out;
}

void Rfc2217Codec::EncodeData(std::span<const std::uint8_t> data, Bytes& out) {
  for (const std::uint8_t byte : data) {
    out.push_back(byte);
    if (byte == kIac) out.push_back(kIac);
  }
}

void Rfc2217Codec::EncodeControl(std::uint8_t value, Bytes& out) {
  ComPortCommand(kSetControl, std::span<const std::uint8_t>(&value, 1), out);
}

bool Rfc2217Codec::Supported(std::uint8_t option) {
  return option == kBinary || option == kSuppressGoAhead || option == kComPort;
}

// For a supported option the flag is compared first and an answer goes out only when it flips, so
// a repeated DO or DONT adds nothing.
void Rfc2217Codec::Negotiate(std::uint8_t verb, std::uint8_t option, Bytes& replies) {
  switch (verb) {
    case kDo:
      if (!Supported(option)) {
        Command(kWont, option, replies);
      } else if (!weWill_[option]) {
        weWill_[option] = true;
        Command(kWill, option, replies);
      }
      // Stands apart from the chain above because weWill_ is already true when the server's first
      // DO arrives. comPortAgreed_ makes the two questions go out once.
      if (option == kComPort && !comPortAgreed_) {
        comPortAgreed_ = true;
        const std::array<std::uint8_t, 4> askSpeed{0, 0, 0, 0};
        ComPortCommand(kSetBaudRate, askSpeed, replies);
        // The mask is 0x80 | 0x20 | 0x10 = 0xB0; ring changes are not asked for.
        ComPortCommand(kSetModemStateMask, std::span<const std::uint8_t>(&kModemStateMask, 1),
                       replies);
      }
      break;
    case kDont:
      if (weWill_[option]) {
        weWill_[option] = false;
        Command(kWont, option, replies);
      }
      break;
    case kWill:
      // The COM port option is refused in this direction: the client performs it, and the server
      // agrees with DO.
      if (option == kComPort || !Supported(option)) {
        Command(kDont, option, replies);
      } else if (!theyWill_[option]) {
        theyWill_[option] = true;
        Command(kDo, option, replies);
      }
      break;
    case kWont:
      if (theyWill_[option]) {
        theyWill_[option] = false;
        Command(kDont, option, replies);
      }
      break;
    default: break;
  }
}

void Rfc2217Codec::SubNegotiation(Bytes&) {
  // sub_ starts with the option byte and the command code; the framing is gone and doubled IACs
  // are already single.
  if (sub_.size() < 2 || sub_[0] != kComPort) return;
  const std::uint8_t code = sub_[1];
  // Six bytes are the option, the code (100 + 1) and a four-byte speed, highest byte first: 00 01
  // C2 00 gives 115200. A shorter reply leaves the last speed as it was.
  if (code == kServerReply + kSetBaudRate && sub_.size() >= 6) {
    baudRate_ = static_cast<std::uint32_t>(sub_[2]) << 24 |
                static_cast<std::uint32_t>(sub_[3]) << 16 |
                static_cast<std::uint32_t>(sub_[4]) << 8 | sub_[5];
  } else if (code == kServerReply + kNotifyModemState && sub_.size() >= 3) {
    modemState_ = sub_[2];
  }
}

void Rfc2217Codec::TakeSubByte(std::uint8_t byte) {
  // Tested before the push, so 256 bytes fit and the 257th breaks the stream.
  if (sub_.size() == kLongestSubnegotiation) {
    fault_ = "the server sent a Telnet subnegotiation longer than " +
             std::to_string(kLongestSubnegotiation) + " bytes";
    state_ = State::Broken;
    return;
  }
  sub_.push_back(byte);
}

void Rfc2217Codec::Decode(std::span<const std::uint8_t> wire, Bytes& data, Bytes& replies) {
  for (const std::uint8_t byte : wire) {
    switch (state_) {
      case State::Data:
        if (byte == kIac) {
          state_ = State::Command;
        } else {
          data.push_back(byte);
        }
        break;
      case State::Command:
        if (byte == kIac) {
          data.push_back(kIac);
          state_ = State::Data;
        } else if (byte == kSb) {
          sub_.clear();
          state_ = State::Sub;
        } else if (byte >= kWill) {
          // Only 251 to 254 get here, as 255 and SB were handled above. The verb is kept because
          // its option byte may come in a later call.
          verb_ = byte;
          state_ = State::Option;
        } else {
          state_ = State::Data;  // NOP, GA and the like
        }
        break;
      case State::Option:
        Negotiate(verb_, byte, replies);
        state_ = State::Data;
        break;
      case State::Sub:
        if (byte == kIac) {
          state_ = State::SubIac;
        } else {
          TakeSubByte(byte);
        }
        break;
      case State::SubIac:
        if (byte == kIac) {
          // Set before TakeSubByte, which may move to Broken; the other order would overwrite that
          // and let decoding go on.
          state_ = State::Sub;
          TakeSubByte(kIac);
        } else {
          // SE ends it; anything else ends a malformed one the same way.
          SubNegotiation(replies);
          state_ = State::Data;
        }
        break;
      case State::Broken: return;
    }
  }
}

}  // namespace vorbex::platform::line
