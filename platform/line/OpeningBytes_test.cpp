#include "platform/line/OpeningBytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorbex::platform::line {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// What a server said before it closed: its first line, when that is text
// and the session carried little else.
TEST(OpeningBytes, TheFirstLineOfTextIsWhatTheServerSaid) {
  struct Case {
    std::vector<Bytes> reads;
    std::string said;
  };
  const std::string longLine(OpeningBytes::kMostQuoted + 5, 'y');
  const Case cases[] = {
      {{Of("Port already in use\r\n")}, "Port already in use"},
      {{Of("Port alr"), Of("eady in use\n"), Of("second line\r\n")}, "Port already in use"},
      {{Of("no line end")}, "no line end"},
      {{Of(longLine)}, std::string(OpeningBytes::kMostQuoted, 'y') + "..."},
      {{}, ""},
      {{Of("\r\n")}, ""},
      {{Bytes{0x05, 0x05}}, ""},                   // a peer's handshake, not words
      {{Of("caf"), Bytes{0xC3, 0xA9, '\n'}}, ""},  // not ASCII
      {{Of("Port already in use\r\n"), Bytes(OpeningBytes::kKept, 0x16)}, ""},  // then a session
  };
  for (const Case& c : cases) {
    OpeningBytes opening;
    for (const Bytes& read : c.reads) opening.Add(read);
    EXPECT_EQ(opening.TextLine(), c.said) << c.said;
  }
}

TEST(OpeningBytes, ATelnetServerOpensWithAnOptionRequest) {
  struct Case {
    Bytes first;
    bool telnet;
  };
  for (const Case& c :
       {Case{{0xFF, 0xFB, 0x03}, true}, Case{{0xFF, 0xFD, 0x00}, true}, Case{{0xFF, 0xFF}, false},
        Case{{0xFF}, false}, Case{{0x16, 0xFF, 0xFB}, false}}) {
    OpeningBytes opening;
    opening.Add(c.first);
    EXPECT_EQ(opening.OpensWithTelnet(), c.telnet) << int(c.first.size());
  }
}

}  // namespace
}  // namespace vorbex::platform::line
