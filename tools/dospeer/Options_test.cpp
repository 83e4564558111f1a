/*
 * Checks ParseOptions from both sides: good command lines must give the expected fields, and bad
 * ones must give no options and an error text. Parsing opens nothing, so the device and file names
 * need not exist.
 */
#include "tools/dospeer/Options.h"

#include <gtest/gtest.h>

namespace vorbex::dospeer {
namespace {

TEST(DosPeerOptions, ReadsEachRoleWithItsOptions) {
  const ParseResult send = ParseOptions(
      {"send", "/dev/pts/3", "f.bin", "--baud", "2400", "--draw-ms", "600", "--stall-after", "200",
       "--stall-ms", "1500", "--end-noise", "two-bits", "--log", "s.log", "--linger-ms", "300"});
  // ASSERT ends the test here when parsing failed, because the lines below dereference the
  // optional.
  ASSERT_TRUE(send.options) << send.error;
  EXPECT_EQ(send.options->role, Role::kSend);
  EXPECT_EQ(send.options->device, "/dev/pts/3");
  EXPECT_EQ(send.options->file, "f.bin");
  EXPECT_EQ(send.options->baud, 2400u);
  EXPECT_EQ(send.options->drawMs, 600u);
  EXPECT_EQ(send.options->stallAfterBytes, 200u);
  EXPECT_EQ(send.options->stallMs, 1500u);
  EXPECT_EQ(send.options->endNoise, EndNoise::kTwoBits);
  EXPECT_EQ(send.options->logFile, "s.log");
  EXPECT_EQ(send.options->lingerMs, 300u);

  const ParseResult receive =
      ParseOptions({"receive", "d", "f", "--cancel-after-blocks", "1", "--account-ms", "40"});
  ASSERT_TRUE(receive.options) << receive.error;
  EXPECT_EQ(receive.options->role, Role::kReceive);
  EXPECT_EQ(receive.options->cancelAfterBlocks, 1u);
  EXPECT_EQ(receive.options->accountMs, 40u);
  EXPECT_FALSE(receive.options->baud) << "the device's own speed by default";

  const ParseResult echo = ParseOptions({"--echo", "d"});
  ASSERT_TRUE(echo.options) << echo.error;
  EXPECT_EQ(echo.options->role, Role::kEcho);
  EXPECT_EQ(echo.options->device, "d");

  // The role lacks its device and file, which would be an error without --help; the early scan for
  // help must win.
  EXPECT_TRUE(ParseOptions({"send", "--help"}).showHelp);
}

TEST(DosPeerOptions, RefusesWrongCommandLines) {
  // Each row keeps the rest of the line valid, so that one rule does the refusing: the receive row
  // with --stall-after also gives --stall-ms, or the pairing check would refuse it before the role
  // check.
  const std::vector<std::vector<std::string>> wrong = {
      {},
      {"send", "d"},
      {"copy", "d", "f"},
      {"send", "d", "f", "extra"},
      {"send", "d", "f", "--baud", "0"},
      {"send", "d", "f", "--draw-ms", "-1"},
      {"send", "d", "f", "--stall-after", "200"},  // without --stall-ms
      {"send", "d", "f", "--stall-ms", "200"},     // without --stall-after
      {"send", "d", "f", "--end-noise", "loud"},
      {"send", "d", "f", "--cancel-after-blocks", "1"},
      {"send", "d", "f", "--account-ms", "40"},
      {"receive", "d", "f", "--account-ms"},
      {"receive", "d", "f", "--end-noise", "two-bits"},
      {"receive", "d", "f", "--stall-after", "1", "--stall-ms", "1"},
      {"--echo", "d", "f"},
      {"--echo", "d", "--cancel-after-blocks", "1"},
      {"send", "d", "f", "--log"},
      {"send", "d", "f", "--bogus"},
  };
  for (const auto& arguments : wrong) {
    const ParseResult parsed = ParseOptions(arguments);
    std::string line;
    // The joined arguments name the failing row, as all rows share the same two checks.
    for (const auto& argument : arguments) line += argument + " ";
    EXPECT_FALSE(parsed.options) << line;
    EXPECT_FALSE(parsed.error.empty()) << line;
  }
}

}  // namespace
}  // namespace vorbex::dospeer
