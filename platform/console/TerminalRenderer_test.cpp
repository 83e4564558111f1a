// Code page 437 glyphs and the terminal renderer's output.
#include <gtest/gtest.h>

#include <string>

#include "platform/console/Cp437.h"
#include "platform/console/PlainTextDisplay.h"
#include "platform/console/TerminalRenderer.h"

namespace vorbex::platform::console {
namespace {

// Codes that are control characters in ASCII have glyphs here too: 0x1B must come out as an arrow,
// because the raw byte would start an escape sequence on the terminal. Code 0x00 is drawn as a
// plain space.
TEST(Cp437, GlyphsAsUtf8) {
  const struct {
    std::uint8_t code;
    const char* utf8;
  } cases[] = {
      {'A', "A"},       {0xC9, "\u2554"}, {0xCD, "\u2550"}, {0xBB, "\u2557"}, {0xBA, "\u2551"},
      {0xC8, "\u255A"}, {0xBC, "\u255D"}, {0xB0, "\u2591"}, {0xDB, "\u2588"}, {0xE1, "\u00DF"},
      {0x81, "\u00FC"}, {0x9E, "\u20A7"}, {0xFB, "\u221A"}, {0x01, "\u263A"}, {0x1B, "\u2190"},
      {0x7F, "\u2302"}, {0x00, " "},      {0xFF, "\u00A0"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendUtf8(out, c.code);
    EXPECT_EQ(out, c.utf8) << "code " << int(c.code);
  }
}

// Feeds every one of the 256 codes through the conversion; code 10 alone may become a line end,
// which is why exactly one is expected although code 13 is in the input as well.
TEST(Cp437, PlainTextKeepsLineEndsAndHasNoControlBytes) {
  std::string all;
  for (int code = 0; code < 256; ++code) all.push_back(static_cast<char>(code));
  const std::string text = PlainTextToUtf8(all);
  std::size_t lineEnds = 0;
  for (char c : text) {
    // Bytes of multi-byte UTF-8 characters are 0x80 and up; where char is signed they would be
    // negative and count as below 0x20 without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\n') ++lineEnds;
    EXPECT_FALSE(byte < 0x20 && byte != '\n') << "control byte " << int(byte);
  }
  EXPECT_EQ(lineEnds, 1u);
  std::string written;
  PlainTextDisplay display([&](std::string_view t) {
    written.append(t);
    return true;
  });
  EXPECT_TRUE(display.Text("a\xCD\xE1\n"));
  EXPECT_EQ(written, "") << "held until the flush";
  EXPECT_TRUE(display.Flush());
  EXPECT_EQ(written, "a=?\n") << "plain text is ASCII";
}

TEST(Cp437, AsciiStandInsKeepTheFrameReadable) {
  const struct {
    std::uint8_t code;
    char ascii;
  } cases[] = {{'A', 'A'},  {0xC9, '+'}, {0xCD, '='}, {0xBB, '+'}, {0xBA, '|'}, {0xC8, '+'},
               {0xBC, '+'}, {0xC4, '-'}, {0xB3, '|'}, {0xC5, '+'}, {0xB0, '?'}, {0xE1, '?'},
               {0x01, '?'}, {0x1B, '?'}, {0x7F, '?'}, {0x00, ' '}, {0xFF, ' '}};
  for (const auto& c : cases) EXPECT_EQ(AsciiFor(c.code), c.ascii) << int(c.code);
  std::string all;
  for (int code = 0; code < 256; ++code) all.push_back(static_cast<char>(code));
  for (char c : PlainTextToAscii(all)) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte < 0x7F)) << int(byte);
  }
}

class RendererTest : public ::testing::Test {
 protected:
  std::string output;
  TerminalRenderer renderer{[this](std::string_view text) {
                              output.append(text);
                              return true;
                            },
                            25, 80};
  ScreenImage screen;
  // These cells equal the renderer's own blank, so an untouched screen counts as empty and the
  // renderer stays inactive until a test changes a cell or calls ConsoleReset.
  void SetUp() override { screen.cells.fill(Cell{' ', 0x07}); }
  std::string Present() {
    output.clear();
    renderer.Present(screen);
    return output;
  }
};

TEST_F(RendererTest, SilentUntilSomethingIsShownThenClearsOnce) {
  EXPECT_EQ(Present(), "");
  screen.At(0, 0) = Cell{'H', 0x07};
  screen.cursorColumn0 = 1;
  const std::string first = Present();
  EXPECT_EQ(first.find("\x1b[?1049"), std::string::npos);  // never the alternate screen
  EXPECT_NE(first.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(first.find('H'), std::string::npos);
  screen.At(1, 0) = Cell{'i', 0x07};
  screen.cursorColumn0 = 2;
  EXPECT_EQ(Present().find("\x1b[2J"), std::string::npos);
}

TEST_F(RendererTest, SendsOnlyWhatChanged) {
  renderer.ConsoleReset();
  screen.At(10, 3) = Cell{0xC9, 0x4E};
  screen.At(11, 3) = Cell{0xCD, 0x4E};
  const std::string first = Present();
  EXPECT_NE(first.find("\x1b[4;11H"), std::string::npos);
  // Attribute 0x4E: foreground 14 gives 90 + 3 = 93 and background 4 gives 40 + 1 = 41. The second
  // glyph follows directly because the cursor has already advanced to its cell and the colour is
  // in force.
  EXPECT_NE(first.find("\x1b[0;93;41m\u2554\u2550"), std::string::npos);  // yellow on red, one run

  EXPECT_EQ(Present(), "");  // nothing changed: nothing sent

  screen.At(40, 20) = Cell{'x', 0x4E};
  const std::string third = Present();
  EXPECT_NE(third.find("\x1b[21;41H"), std::string::npos);
  EXPECT_NE(third.find('x'), std::string::npos);
  EXPECT_EQ(third.find("\u2554"), std::string::npos);  // the unchanged frame is not sent again

  screen.cursorColumn0 = 5;
  screen.cursorRow0 = 7;
  // The exact match also shows that the hide and show cursor sequences go out only when cells are
  // drawn.
  EXPECT_EQ(Present(), "\x1b[8;6H");  // a cursor move alone
}

TEST_F(RendererTest, PaletteMapping) {
  EXPECT_EQ(TerminalRenderer::Sgr(0x07), "\x1b[0m");        // normal: the terminal's defaults
  EXPECT_EQ(TerminalRenderer::Sgr(0x30), "\x1b[0;30;46m");  // black on cyan
  EXPECT_EQ(TerminalRenderer::Sgr(0x0F), "\x1b[0;97;40m");  // white on black
  EXPECT_EQ(TerminalRenderer::Sgr(0x71), "\x1b[0;34;47m");  // blue on grey
  EXPECT_EQ(TerminalRenderer::Sgr(0x16), "\x1b[0;33;44m");  // brown on blue
  // 0xFC has background bits 15, masked to 7 (47), and foreground 12, which is 90 + 1 = 91.
  EXPECT_EQ(TerminalRenderer::Sgr(0xFC), "\x1b[0;91;47m");  // blink bit ignored
}

TEST_F(RendererTest, SmallTerminalDrawsOnlyWhatFits) {
  TerminalRenderer small{[this](std::string_view text) {
                           output.append(text);
                           return true;
                         },
                         10, 40};
  small.ConsoleReset();
  // Column 39, row 9 is the last cell of a 10 by 40 terminal; the next two lie one column and one
  // row beyond it.
  screen.At(39, 9) = Cell{'a', 0x07};
  screen.At(40, 9) = Cell{'b', 0x07};
  screen.At(0, 10) = Cell{'c', 0x07};
  screen.cursorColumn0 = 70;
  screen.cursorRow0 = 20;
  output.clear();
  small.Present(screen);
  EXPECT_NE(output.find('a'), std::string::npos);
  EXPECT_EQ(output.find('b'), std::string::npos);
  EXPECT_EQ(output.find('c'), std::string::npos);
  EXPECT_NE(output.find("\x1b[10;40H"), std::string::npos);  // cursor kept on the terminal
}

TEST_F(RendererTest, FinishResetsColoursShowsCursorBelowContent) {
  EXPECT_EQ(renderer.FinishSequence(screen), "");  // never drew: leaves the terminal alone
  renderer.ConsoleReset();
  screen.At(0, 11) = Cell{'u', 0x1F};
  Present();
  // The last drawn row is 11, so the cursor goes to row 12, sent as 13.
  EXPECT_EQ(renderer.FinishSequence(screen), "\x1b[0m\x1b[13;1H\x1b[?25h");
  // Not presented first: FinishSequence looks for content in the image it is given. Row 24 is the
  // last, so no row is left below and a line end scrolls the terminal.
  screen.At(5, 24) = Cell{'z', 0x07};
  EXPECT_EQ(renderer.FinishSequence(screen), "\x1b[0m\x1b[25;1H\r\n\x1b[?25h");
}

}  // namespace
}  // namespace vorbex::platform::console
