/*
 * Turns the command line into an Options value in one pass from left to right, then judges the
 * combination. The pass refuses bad values at once and sets aside whatever is not an option in a
 * list, since --echo may stand anywhere and decides how that list is read. The first error ends
 * the parse, and its text comes back in place of the options. RoleMismatch runs last because it
 * needs the final role.
 */
#include "tools/dospeer/Options.h"

#include <charconv>

namespace vorbex::dospeer {

namespace {

// Accepts only a whole string of decimal digits that fits 32 bits: from_chars takes no sign for an
// unsigned type, so "-1" fails, "20x" leaves last short of end, and 4294967296 is out of range.
bool ParseUnsigned(const std::string& text, std::uint32_t& value) {
  const char* end = text.data() + text.size();
  const auto [last, error] = std::from_chars(text.data(), end, value);
  return error == std::errc{} && last == end && !text.empty();
}

std::optional<EndNoise> EndNoiseNamed(const std::string& name) {
  if (name == "byte-before") return EndNoise::kByteBefore;
  if (name == "two-bits") return EndNoise::kTwoBits;
  if (name == "cancel-after") return EndNoise::kCancelAfter;
  return std::nullopt;
}

ParseResult Error(std::string text) { return {std::nullopt, std::move(text)}; }

// The options that only one role takes, against the role given.
std::string RoleMismatch(const Options& options, bool echo) {
  const bool sending = !echo && options.role == Role::kSend;
  const bool receiving = !echo && options.role == Role::kReceive;
  if (options.stallAfterBytes && !sending) return "--stall-after is for send";
  if (options.endNoise != EndNoise::kNone && !sending) return "--end-noise is for send";
  if (options.cancelAfterBlocks && !receiving) return "--cancel-after-blocks is for receive";
  // Draw and account times are plain numbers whose 0 means none, so --account-ms 0 passes with any
  // role, while the optional values above count as given even at 0.
  if (options.accountMs > 0 && !receiving) return "--account-ms is for receive";
  if (echo && options.drawMs > 0) return "--draw-ms is not for --echo";
  return {};
}

}  // namespace

ParseResult ParseOptions(const std::vector<std::string>& arguments) {
  // Help wins over everything else, so it is looked for before anything can be refused, even where
  // it stands as another option's value.
  for (const std::string& argument : arguments) {
    if (argument == "--help") return {std::nullopt, {}, true};
  }
  Options options;
  bool echo = false;
  bool stallMsGiven = false;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& name = arguments[i];
    std::string text;
    std::uint32_t number = 0;
    // Steps the loop's own index, so the value is not read again as an argument; it is taken as it
    // stands, even when it begins with two dashes. name still refers to the option, having been
    // bound before the step.
    auto next = [&]() {
      if (i + 1 >= arguments.size()) return false;
      text = arguments[++i];
      return true;
    };
    auto number_of = [&]() { return next() && ParseUnsigned(text, number); };
    if (name.rfind("--", 0) != 0) {
      positional.push_back(name);
    } else if (name == "--echo") {
      echo = true;
    } else if (name == "--baud") {
      if (!number_of() || number == 0 || number > 4'000'000)
        return Error("--baud needs a rate from 1 to 4000000");
      options.baud = number;
    } else if (name == "--draw-ms") {
      if (!number_of()) return Error("--draw-ms needs milliseconds");
      options.drawMs = number;
    } else if (name == "--stall-after") {
      if (!number_of()) return Error("--stall-after needs a byte count");
      options.stallAfterBytes = number;
    } else if (name == "--stall-ms") {
      if (!number_of()) return Error("--stall-ms needs milliseconds");
      options.stallMs = number;
      stallMsGiven = true;
    } else if (name == "--end-noise") {
      const std::optional<EndNoise> noise = next() ? EndNoiseNamed(text) : std::nullopt;
      if (!noise) return Error("--end-noise needs byte-before, two-bits or cancel-after");
      options.endNoise = *noise;
    } else if (name == "--cancel-after-blocks") {
      if (!number_of()) return Error("--cancel-after-blocks needs a block count");
      options.cancelAfterBlocks = number;
    } else if (name == "--account-ms") {
      if (!number_of()) return Error("--account-ms needs milliseconds");
      options.accountMs = number;
    } else if (name == "--log") {
      if (!next() || text.empty()) return Error("--log needs a file");
      options.logFile = text;
    } else if (name == "--linger-ms") {
      if (!number_of()) return Error("--linger-ms needs milliseconds");
      options.lingerMs = number;
    } else {
      return Error("unknown option " + name);
    }
  }
  if (echo) {
    if (positional.size() != 1) return Error("--echo takes the device alone");
    options.role = Role::kEcho;
    options.device = positional[0];
  } else {
    if (positional.size() != 3) return Error("needs send or receive, the device and the file");
    if (positional[0] == "send") {
      options.role = Role::kSend;
    } else if (positional[0] == "receive") {
      options.role = Role::kReceive;
    } else {
      return Error("the role is send or receive, not " + positional[0]);
    }
    options.device = positional[1];
    options.file = positional[2];
  }
  // stallMs has no unset state, hence the flag: --stall-ms 0 counts as given.
  if (options.stallAfterBytes.has_value() != stallMsGiven)
    return Error("--stall-after and --stall-ms go together");
  if (std::string mismatch = RoleMismatch(options, echo); !mismatch.empty()) return Error(mismatch);
  return {options, {}};
}

}  // namespace vorbex::dospeer
