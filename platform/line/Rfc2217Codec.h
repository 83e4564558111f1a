// The byte stream of a Telnet connection with the COM Port Control option
// (RFC 2217), without the socket: what the client sends and how what the
// server sends is taken apart.
//
// The client asks for BINARY both ways, SUPPRESS-GO-AHEAD and
// COM-PORT-OPTION. Once the server agrees to the last, it asks for the
// port's speed (SET-BAUDRATE 0, which changes nothing) and sets the modem
// state mask to DCD, CTS and DSR, so that the server notifies their changes
// (NOTIFY-MODEMSTATE). Requests for other options are refused, and a
// request that matches what is already agreed is not answered, so that
// negotiation cannot loop. Data bytes 255 (IAC) are doubled both ways.
//
// A subnegotiation longer than kLongestSubnegotiation bytes is a fault: the
// server is broken or is no Telnet server, and nothing after it is taken.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorbex::platform::line {

namespace telnet {
inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;
inline constexpr std::uint8_t kBinary = 0;
inline constexpr std::uint8_t kSuppressGoAhead = 3;
inline constexpr std::uint8_t kComPort = 44;
// COM-PORT-OPTION commands, client to server; the server answers with 100 more.
inline constexpr std::uint8_t kSetBaudRate = 1;
inline constexpr std::uint8_t kSetControl = 5;
inline constexpr std::uint8_t kNotifyModemState = 7;
inline constexpr std::uint8_t kSetModemStateMask = 11;
inline constexpr std::uint8_t kServerReply = 100;
// SET-CONTROL values.
inline constexpr std::uint8_t kDtrOn = 8;
inline constexpr std::uint8_t kDtrOff = 9;
inline constexpr std::uint8_t kRtsOn = 11;
inline constexpr std::uint8_t kRtsOff = 12;
// Modem state bits.
inline constexpr std::uint8_t kModemCd = 0x80;
inline constexpr std::uint8_t kModemRi = 0x40;
inline constexpr std::uint8_t kModemDsr = 0x20;
inline constexpr std::uint8_t kModemCts = 0x10;
}  // namespace telnet

class Rfc2217Codec {
 public:
  using Bytes = std::vector<std::uint8_t>;
  // Far more than any COM-PORT-OPTION reply needs (a signature text included).
  static constexpr std::size_t kLongestSubnegotiation = 256;

  Rfc2217Codec();

  // What the client sends first.
  static Bytes Greeting();
  // Data for the wire, IAC doubled, appended to `out`.
  static void EncodeData(std::span<const std::uint8_t> data, Bytes& out);
  // A SET-CONTROL command for DTR or RTS, appended to `out`.
  static void EncodeControl(std::uint8_t value, Bytes& out);

  // Takes bytes from the server: data goes to `data`, answers to `replies`.
  void Decode(std::span<const std::uint8_t> wire, Bytes& data, Bytes& replies);

  bool ComPortAgreed() const { return comPortAgreed_; }
  // The port's speed as the server last reported it.
  std::optional<std::uint32_t> BaudRate() const { return baudRate_; }
  // The modem state bits as the server last notified them.
  std::optional<std::uint8_t> ModemState() const { return modemState_; }
  // Why the server's stream cannot be taken further, for a person; empty
  // while it can.
  const std::string& Fault() const { return fault_; }

 private:
  enum class State { Data, Command, Option, Sub, SubIac, Broken };
  void TakeSubByte(std::uint8_t byte);
  void Negotiate(std::uint8_t verb, std::uint8_t option, Bytes& replies);
  void SubNegotiation(Bytes& replies);
  static bool Supported(std::uint8_t option);

  State state_ = State::Data;
  std::uint8_t verb_ = 0;
  Bytes sub_;
  // What each side has agreed to do; ours start as the greeting asks.
  std::array<bool, 256> weWill_{};
  std::array<bool, 256> theyWill_{};
  bool comPortAgreed_ = false;
  std::optional<std::uint32_t> baudRate_;
  std::optional<std::uint8_t> modemState_;
  std::string fault_;
};

}  // namespace vorbex::platform::line
