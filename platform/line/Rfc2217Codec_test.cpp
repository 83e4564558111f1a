/*
 * Checks the codec by feeding it literal byte sequences and comparing the exact data and replies
 * that come out. Each test makes its own codec where it decodes, since option flags and partial
 * commands last as long as the object. Several tests cut the stream in the middle of a command, as
 * socket reads may, and expect the same result as from one piece. The last one covers both sides
 * of the subnegotiation bound.
 */
#include "platform/line/Rfc2217Codec.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vorbex::platform::line {
namespace {

using namespace telnet;
using Bytes = Rfc2217Codec::Bytes;

// True when needle occurs as one unbroken run, so a request is found wherever it stands in the
// greeting.
bool Contains(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

TEST(Rfc2217Codec, GreetingAsksForBinarySuppressGoAheadAndTheComPortOption) {
  const Bytes greeting = Rfc2217Codec::Greeting();
  for (const Bytes& request : {Bytes{kIac, kWill, kBinary}, Bytes{kIac, kDo, kBinary},
                               Bytes{kIac, kWill, kSuppressGoAhead},
                               Bytes{kIac, kDo, kSuppressGoAhead}, Bytes{kIac, kWill, kComPort}}) {
    // The casts make a failure print the verb and option as numbers, not as characters.
    EXPECT_TRUE(Contains(greeting, request)) << int(request[1]) << " " << int(request[2]);
  }
}

TEST(Rfc2217Codec, DataBytes255AreDoubledBothWays) {
  Bytes wire;
  // Five bytes become eight: each of the three 255s gains a twin, while 0x07 and 0x41 stay single.
  Rfc2217Codec::EncodeData(Bytes{0x07, 0xFF, 0x41, 0xFF, 0xFF}, wire);
  EXPECT_EQ(wire, (Bytes{0x07, 0xFF, 0xFF, 0x41, 0xFF, 0xFF, 0xFF, 0xFF}));

  Rfc2217Codec codec;
  Bytes data;
  Bytes replies;
  // Split inside a doubled IAC: the second half comes in a later read.
  codec.Decode(Bytes{0x07, 0xFF}, data, replies);
  // The first FF completes the pair begun in the call before, and the last two make one more, so
  // four data bytes come out of six.
  codec.Decode(Bytes{0xFF, 0x41, 0xFF, 0xFF}, data, replies);
  EXPECT_EQ(data, (Bytes{0x07, 0xFF, 0x41, 0xFF}));
  EXPECT_TRUE(replies.empty());
}

TEST(Rfc2217Codec, AgreementToTheComPortOptionAsksForTheSpeedAndTheModemLines) {
  Rfc2217Codec codec;
  Bytes data;
  Bytes replies;
  // Three agreements arrive, but only DO for the COM port option draws replies; the flags for
  // BINARY are already set by the constructor.
  codec.Decode(Bytes{kIac, kDo, kComPort, kIac, kDo, kBinary, kIac, kWill, kBinary}, data, replies);
  EXPECT_TRUE(codec.ComPortAgreed());
  EXPECT_EQ(replies, (Bytes{kIac, kSb, kComPort, kSetBaudRate, 0, 0, 0, 0, kIac, kSe,  //
                            kIac, kSb, kComPort, kSetModemStateMask,
                            kModemCd | kModemDsr | kModemCts, kIac, kSe}))
      << "what the greeting asked for is not answered again";
  EXPECT_TRUE(data.empty());

  replies.clear();
  codec.Decode(Bytes{kIac, kDo, kComPort}, data, replies);
  EXPECT_TRUE(replies.empty()) << "a repeated request changes nothing and gets no answer";
}

TEST(Rfc2217Codec, OtherOptionsAreRefused) {
  constexpr std::uint8_t kEcho = 1;
  Rfc2217Codec codec;
  Bytes data;
  Bytes replies;
  // WILL is refused with DONT and DO with WONT, in the order received. The x after them shows that
  // decoding is back in plain data.
  codec.Decode(Bytes{kIac, kWill, kEcho, kIac, kDo, kEcho, 'x'}, data, replies);
  EXPECT_EQ(replies, (Bytes{kIac, kDont, kEcho, kIac, kWont, kEcho}));
  EXPECT_EQ(data, Bytes{'x'});
}

TEST(Rfc2217Codec, ServerRepliesGiveTheSpeedAndTheModemState) {
  Rfc2217Codec codec;
  Bytes data;
  Bytes replies;
  EXPECT_FALSE(codec.BaudRate());
  EXPECT_FALSE(codec.ModemState());
  // 0x0001C2FF: a speed with an IAC byte in it, doubled inside the reply.
  codec.Decode(Bytes{'a', kIac, kSb, kComPort, kServerReply + kSetBaudRate, 0x00, 0x01, 0xC2, 0xFF,
                     0xFF, kIac, kSe, 'b'},
               data, replies);
  // Cut between the command code and its value: the codec must keep the two bytes it holds until
  // the next call brings the state byte.
  codec.Decode(Bytes{kIac, kSb, kComPort, kServerReply + kNotifyModemState}, data, replies);
  codec.Decode(Bytes{kModemCd | kModemCts, kIac, kSe, 'c'}, data, replies);
  EXPECT_EQ(codec.BaudRate(), 0x0001C2FFu);
  EXPECT_EQ(codec.ModemState(), kModemCd | kModemCts);
  EXPECT_EQ(data, (Bytes{'a', 'b', 'c'}));
}

TEST(Rfc2217Codec, ControlCommandsCarryTheirValue) {
  Bytes wire;
  Rfc2217Codec::EncodeControl(kDtrOn, wire);
  EXPECT_EQ(wire, (Bytes{kIac, kSb, kComPort, kSetControl, kDtrOn, kIac, kSe}));
}

// A subnegotiation that never ends would be held without bound: past the
// longest one taken, the stream is broken and nothing more of it is taken.
TEST(Rfc2217Codec, ASubnegotiationPastItsBoundIsAFault) {
  const auto subnegotiation = [](std::size_t length, std::uint8_t fill) {
    Bytes wire{kIac, kSb, kComPort};
    // IAC and SB are the 2 and are not held; the option byte is the first of the length bytes that
    // are.
    wire.resize(2 + length, fill);  // the option byte and what follows count
    return wire;
  };
  Bytes data;
  Bytes replies;
  {
    Rfc2217Codec codec;
    // Every byte an IAC, doubled: the bound counts bytes held, not sent.
    Bytes wire{kIac, kSb, kComPort, kServerReply + kSetBaudRate};
    // Runs from 2 to 255 and adds 254 pairs. With the option and code bytes that makes 256 bytes
    // held, exactly the bound, from over 500 sent.
    for (std::size_t i = 2; i < Rfc2217Codec::kLongestSubnegotiation; ++i)
      wire.insert(wire.end(), {kIac, kIac});
    wire.insert(wire.end(), {kIac, kSe, 'a'});
    codec.Decode(wire, data, replies);
    EXPECT_EQ(codec.Fault(), "") << "the longest one taken";
    // The speed is read from the first four value bytes, all 255; the rest are ignored.
    EXPECT_EQ(codec.BaudRate(), 0xFFFFFFFFu);
    EXPECT_EQ(data, Bytes{'a'});
  }
  Rfc2217Codec codec;
  data.clear();
  // One byte past the bound. With the tail the wire has 265 bytes, sent as 100, 100 and 65. The
  // fault falls in the last piece, so the b and the DO behind it test that the rest of the same
  // call is dropped.
  Bytes wire = subnegotiation(Rfc2217Codec::kLongestSubnegotiation + 1, 'x');
  wire.insert(wire.end(), {kIac, kSe, 'b', kIac, kDo, 1});
  // In pieces, as reads bring it.
  for (std::size_t at = 0; at < wire.size(); at += 100)
    codec.Decode(std::span(wire).subspan(at, std::min<std::size_t>(100, wire.size() - at)), data,
                 replies);
  EXPECT_EQ(codec.Fault(), "the server sent a Telnet subnegotiation longer than 256 bytes");
  EXPECT_TRUE(data.empty());
  EXPECT_TRUE(replies.empty()) << "nothing after the fault is answered";
  // A fresh call finds the codec still broken: the fault outlasts the call that met it.
  codec.Decode(Bytes{'c'}, data, replies);
  EXPECT_TRUE(data.empty());
}

}  // namespace
}  // namespace vorbex::platform::line
