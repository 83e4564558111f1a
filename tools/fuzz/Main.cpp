// engine-fuzz: seeded random-input fuzzing of the receiving engine and of
// the sending engine's verdict handling on the simulated platform.
//
//   engine-fuzz --seed S --cases N     N cases from seed S
//   engine-fuzz --seed S --minutes M   as many cases as fit in M minutes
//   engine-fuzz --seed S --case K      case K of seed S alone, described
//
// Prints the cases run, cases per minute, outcomes by kind, and for every
// failing case its reproduction. Exit code 1 when any case failed.
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "tools/fuzz/FuzzCase.h"
#include "tools/fuzz/FuzzRandom.h"

namespace {

using vorbex::fuzz::CaseResult;
using vorbex::fuzz::Outcome;
using Clock = std::chrono::steady_clock;

struct Options {
  std::uint64_t seed = 1;
  std::uint64_t cases = 10000;
  std::optional<double> minutes;
  std::optional<std::uint64_t> single;
};

[[noreturn]] void Usage() {
  std::fprintf(stderr, "usage: engine-fuzz [--seed S] [--cases N | --minutes M | --case K]\n");
  std::exit(2);
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) Usage();
    const char* value = argv[++i];
    if (flag == "--seed") {
      options.seed = std::strtoull(value, nullptr, 0);
    } else if (flag == "--cases") {
      options.cases = std::strtoull(value, nullptr, 0);
    } else if (flag == "--minutes") {
      options.minutes = std::strtod(value, nullptr);
    } else if (flag == "--case") {
      options.single = std::strtoull(value, nullptr, 0);
    } else {
      Usage();
    }
  }
  return options;
}

// The engines write their files and error log in the current directory: a
// fresh one for this run, in memory when the machine has /dev/shm.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                           ? "/dev/shm"
                                           : std::filesystem::temp_directory_path();
    std::string pattern = (base / "engine-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(2);
    }
    path_ = pattern;
    std::filesystem::current_path(path_);
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::current_path("/", ignored);
    std::filesystem::remove_all(path_, ignored);
  }

 private:
  std::filesystem::path path_;
};

// A case that takes more than a minute of real time is stuck outside
// virtual time (a loop that never waits): name it and stop.
class Watchdog {
 public:
  explicit Watchdog(std::uint64_t seed) : seed_(seed), thread_([this] { Watch(); }) {}
  ~Watchdog() {
    done_ = true;
    thread_.join();
  }
  void Begin(std::uint64_t index) {
    current_ = index;
    ++progress_;
  }

 private:
  void Watch() {
    std::uint64_t seen = progress_;
    int stillSeconds = 0;
    while (!done_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (progress_ != seen) {
        seen = progress_;
        stillSeconds = 0;
      } else if (++stillSeconds >= 600) {
        std::fprintf(
            stderr,
            "engine-fuzz: case %llu is stuck; reproduce: engine-fuzz --seed %llu --case %llu\n",
            static_cast<unsigned long long>(current_.load()),
            static_cast<unsigned long long>(seed_),
            static_cast<unsigned long long>(current_.load()));
        std::_Exit(1);
      }
    }
  }

  std::uint64_t seed_;
  std::atomic<std::uint64_t> current_{0};
  std::atomic<std::uint64_t> progress_{0};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

bool IsKnownLimit(Outcome outcome) {
  return outcome == Outcome::Collision || outcome == Outcome::EndRule ||
         outcome == Outcome::ForgedVerdict || outcome == Outcome::DoubledBlock;
}

void PrintFailure(const Options& options, std::uint64_t index, const CaseResult& result) {
  std::printf("FAIL case %llu: %s [%s]\n  reproduce: engine-fuzz --seed %llu --case %llu\n",
              static_cast<unsigned long long>(index), result.fault.c_str(), result.kind.c_str(),
              static_cast<unsigned long long>(options.seed),
              static_cast<unsigned long long>(index));
}

int RunOne(const Options& options) {
  const std::uint64_t index = *options.single;
  const CaseResult result = vorbex::fuzz::RunCase(vorbex::fuzz::CaseSeed(options.seed, index));
  std::printf("case %llu: %s [%s]\n", static_cast<unsigned long long>(index),
              OutcomeName(result.outcome), result.kind.c_str());
  if (result.outcome != Outcome::Fault) return 0;
  PrintFailure(options, index, result);
  return 1;
}

int RunMany(const Options& options) {
  std::array<std::uint64_t, vorbex::fuzz::kOutcomeCount> counts{};
  std::uint64_t failures = 0;
  std::uint64_t index = 0;
  const Clock::time_point start = Clock::now();
  const auto budget = std::chrono::duration<double, std::ratio<60>>(options.minutes.value_or(0));
  Watchdog watchdog(options.seed);
  for (;; ++index) {
    if (options.minutes ? (index % 64 == 0 && Clock::now() - start >= budget)
                        : index >= options.cases)
      break;
    watchdog.Begin(index);
    const CaseResult result = vorbex::fuzz::RunCase(vorbex::fuzz::CaseSeed(options.seed, index));
    ++counts[static_cast<std::size_t>(result.outcome)];
    if (result.outcome == Outcome::Fault) {
      ++failures;
      if (failures <= 50) PrintFailure(options, index, result);
    } else if (IsKnownLimit(result.outcome) &&
               counts[static_cast<std::size_t>(result.outcome)] <= 3) {
      // A few of each known limit, so that they can be looked at too.
      std::printf("limit case %llu: %s [%s]\n", static_cast<unsigned long long>(index),
                  OutcomeName(result.outcome), result.kind.c_str());
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("seed %llu: %llu cases in %.2f s, %.0f cases per minute\n",
              static_cast<unsigned long long>(options.seed), static_cast<unsigned long long>(index),
              seconds, seconds > 0 ? static_cast<double>(index) * 60.0 / seconds : 0.0);
  for (int k = 0; k < vorbex::fuzz::kOutcomeCount; ++k) {
    std::printf("  %-46s %llu\n", OutcomeName(static_cast<Outcome>(k)),
                static_cast<unsigned long long>(counts[k]));
  }
  if (failures > 50)
    std::printf("(%llu more failing cases not listed)\n",
                static_cast<unsigned long long>(failures - 50));
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  ScratchDirectory directory;
  return options.single ? RunOne(options) : RunMany(options);
}
