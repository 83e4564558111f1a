/*
 * Turns the argument list into a ParseResult in three steps: a scan for help or version, one walk
 * from left to right that fills an Options, then the checks that compare options with each other.
 * The first wrong value ends the walk with a message and no Options, so a caller never sees a
 * half-filled one. The comparisons wait for the end of the walk, which lets options come in any
 * order; a repeated one keeps its last value.
 */
#include "tools/nullmodem/Options.h"

#include <charconv>
#include <cstdlib>

namespace vorbex::nullmodem {

namespace {

// from_chars reads no sign or leading space into an unsigned type and reports overflow, so "-1", "
// 5" and 2^64 are all refused. The whole text has to be used up: "12x" stops at the x and fails.
bool ParseUnsigned(const std::string& text, std::uint64_t& value) {
  const char* end = text.data() + text.size();
  const auto [last, error] = std::from_chars(text.data(), end, value);
  return error == std::errc{} && last == end && !text.empty();
}

// Writes value even when it then refuses it; ParseOptions returns without its Options in that
// case.
bool ParseRate(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* last = nullptr;
  value = std::strtod(text.c_str(), &last);
  // A NaN fails both comparisons, so "nan" is refused along with numbers out of range.
  return last == text.c_str() + text.size() && value >= 0.0 && value <= 1.0;
}

}  // namespace

ParseResult ParseOptions(const std::vector<std::string>& arguments) {
  // Asking for help or the version never fails on the other options.
  for (const std::string& argument : arguments) {
    if (argument == "--help") return {std::nullopt, {}, Request::kShowHelp};
    if (argument == "--version") return {std::nullopt, {}, Request::kShowVersion};
  }
  Options options;
  // Options starts with seed 1, so the value alone cannot tell whether --seed was given.
  bool seedGiven = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& name = arguments[i];
    // Moves i past the value it takes, so the loop does not read that value as an option name.
    // Whatever comes next is taken, even text that starts with dashes.
    auto next = [&](std::string& out) {
      if (i + 1 >= arguments.size()) return false;
      out = arguments[++i];
      return true;
    };
    std::string text;
    std::uint64_t number = 0;
    auto number_of = [&]() { return next(text) && ParseUnsigned(text, number); };
    if (name == "--baud") {
      // Zero must not get through, since Pacer and Delivery divide by the rate. The upper limit
      // also keeps the cast to 32 bits exact.
      if (!number_of() || number == 0 || number > 4'000'000)
        return {std::nullopt, "--baud needs a rate from 1 to 4000000"};
      options.baud = static_cast<std::uint32_t>(number);
    } else if (name == "--latency-ms") {
      if (!number_of() || number > 60'000)
        return {std::nullopt, "--latency-ms needs milliseconds up to 60000"};
      options.latencyMs = static_cast<std::uint32_t>(number);
    } else if (name == "--bit-error-rate") {
      if (!next(text) || !ParseRate(text, options.bitErrorRate)) {
        return {std::nullopt, "--bit-error-rate needs a probability from 0 to 1"};
      }
    } else if (name == "--seed") {
      if (!number_of()) return {std::nullopt, "--seed needs a number"};
      options.seed = number;
      seedGiven = true;
    } else if (name == "--hangup-after-ms") {
      if (!number_of()) return {std::nullopt, "--hangup-after-ms needs milliseconds"};
      options.hangupAfterMs = number;
    } else if (name == "--hangup-after-bytes") {
      if (!number_of()) return {std::nullopt, "--hangup-after-bytes needs a count"};
      options.hangupAfterBytes = number;
    } else if (name == "--stall-after-bytes") {
      if (!number_of()) return {std::nullopt, "--stall-after-bytes needs a count"};
      options.stallAfterBytes = number;
    } else if (name == "--stall-every-bytes") {
      if (!number_of() || number == 0)
        return {std::nullopt, "--stall-every-bytes needs a count from 1"};
      options.stallEveryBytes = number;
    } else if (name == "--stall-ms") {
      if (!number_of() || number == 0 || number > 60'000)
        return {std::nullopt, "--stall-ms needs milliseconds from 1 to 60000"};
      options.stallMs = static_cast<std::uint32_t>(number);
    } else if (name == "--duration-s") {
      if (!number_of()) return {std::nullopt, "--duration-s needs seconds"};
      options.durationS = number;
    } else if (name == "--delivery") {
      const std::optional<DeliveryModel> model =
          next(text) ? DeliveryModelNamed(text) : std::nullopt;
      if (!model) return {std::nullopt, "--delivery needs fifo, byte, trigger8 or usb1ms"};
      options.delivery = *model;
    } else if (name == "--link") {
      std::string a;
      std::string b;
      if (!next(a) || !next(b) || a.empty() || b.empty())
        return {std::nullopt, "--link needs two paths"};
      options.linkA = a;
      options.linkB = b;
    } else if (name == "--replace-links") {
      options.replaceLinks = true;
    } else if (name == "--stats") {
      if (!next(text) || text.empty()) return {std::nullopt, "--stats needs a file"};
      options.statsFile = text;
    } else {
      return {std::nullopt, "unknown option " + name};
    }
  }
  if (options.hangupAfterMs && options.hangupAfterBytes) {
    return {std::nullopt, "--hangup-after-ms and --hangup-after-bytes exclude each other"};
  }
  const bool stallCounted = options.stallAfterBytes || options.stallEveryBytes;
  // Both or neither: --stall-ms refuses 0, so 0 here means it was not given. A count of 0 does
  // count as given, since the optional holds a value: --stall-after-bytes 0 --stall-ms 1 passes.
  if (stallCounted != (options.stallMs != 0)) {
    return {std::nullopt, "--stall-ms and --stall-after-bytes or --stall-every-bytes go together"};
  }
  if (options.bitErrorRate > 0.0 && !seedGiven)
    return {std::nullopt, "--bit-error-rate needs --seed"};
  return {options, {}};
}

}  // namespace vorbex::nullmodem
