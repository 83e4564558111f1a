// The nullmodem program end to end over its two pseudo-terminals. These
// tests run in real time, bounded to a few seconds each; what they check
// (order, content, counts, the tool's own schedule) does not depend on
// how fast the machine is.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/line/LineSpeed.h"
#include "testing/NullModem.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The cable under test, started by the tests' one launcher, with a stats
// file of its own.
class Cable {
 public:
  // Each cable also gets the options for a statistics file, which Stat and Timeline parse. The
  // process id in the name keeps test programs running side by side apart.
  explicit Cable(std::vector<std::string> options)
      : statsPath_("/tmp/nullmodem-test-" + std::to_string(::getpid()) + ".json"),
        process_(WithStats(std::move(options), statsPath_)) {}
  // The program writes its statistics as it ends, so it is stopped before the unlink; the other
  // order would leave a fresh file behind in /tmp.
  ~Cable() {
    Stop();
    ::unlink(statsPath_.c_str());
  }

  // Non-blocking, so that a write in Pump takes what fits and returns to the poll instead of
  // waiting on a full terminal. The caller closes the descriptor.
  int Open(const std::string& path) { return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK); }
  const std::string& A() const { return process_.EndA(); }
  const std::string& B() const { return process_.EndB(); }

  // Must come before Stat or Timeline: the statistics are written only after the cable has left
  // its loop. The status kept is a wait status, to be read with WIFEXITED and WEXITSTATUS.
  void Stop() { status_ = process_.Stop(); }
  int Status() const { return status_; }

  // A number from the stats file: `field` of `direction`, or of the whole
  // cable when `direction` is empty.
  std::uint64_t Stat(const std::string& direction, const std::string& field) {
    std::ifstream file(statsPath_);
    std::stringstream text;
    text << file.rdbuf();
    const std::string all = text.str();
    // Both directions use the same field names, so the search for the field starts at the
    // direction's own name; from the top, "bytes" of b_to_a would give the number of a_to_b.
    const auto at = direction.empty() ? 0 : all.find("\"" + direction + "\"");
    const auto key = all.find("\"" + field + "\": ", at);
    // A missing file, direction or field gives 0, which a caller can't tell from a true zero.
    if (at == std::string::npos || key == std::string::npos) return 0;
    // The 4 stands for two quotes, a colon and a space: for "bytes" the number starts 5 + 4 = 9
    // characters after the key. stoull stops at the first character that is no digit.
    return std::stoull(all.substr(key + field.size() + 4));
  }

  // The entries of one list of `direction`'s timeline ("taken" or
  // "handed_over"), each as its numbers.
  std::vector<std::vector<std::uint64_t>> Timeline(const std::string& direction,
                                                   const std::string& list) {
    std::ifstream file(statsPath_);
    std::stringstream text;
    text << file.rdbuf();
    const std::string all = text.str();
    const auto at = all.find("\"" + direction + "\"");
    // Unlike Stat's search this one includes the opening bracket, so only a list matches. A list
    // that isn't found gives no entries, the same as an empty one.
    auto cursor = all.find("\"" + list + "\": [", at);
    std::vector<std::vector<std::uint64_t>> entries;
    if (at == std::string::npos || cursor == std::string::npos) return entries;
    cursor = all.find('[', cursor) + 1;
    // The cursor stands on the opening bracket of an entry, or on the bracket that closes the
    // list, which ends the loop.
    while (all[cursor] != ']') {
      const auto close = all.find(']', cursor);
      std::stringstream numbers(all.substr(all.find('[', cursor) + 1, close));
      std::vector<std::uint64_t> entry;
      // In "12, 34]" the ignore drops the comma and the extraction skips the space. After the last
      // number it drops the bracket, and as no digit follows that directly, the loop ends.
      for (std::uint64_t value = 0; numbers >> value; numbers.ignore(1)) entry.push_back(value);
      entries.push_back(entry);
      cursor = close + 1;
      if (all.compare(cursor, 2, ", ") == 0) cursor += 2;
    }
    return entries;
  }

 private:
  static std::vector<std::string> WithStats(std::vector<std::string> options,
                                            const std::string& path) {
    options.insert(options.end(), {"--stats", path});
    return options;
  }

  // Has to stay above process_: members are initialised in the order of their declaration, and the
  // start of the process already needs the path.
  std::string statsPath_;
  vorbex::testing::NullModem process_;
  int status_ = 0;
};

// Writes all of `data` to `out` while reading from `in` until `want` bytes
// came or nothing came for `quietMs`. Returns what was read; `ended` says
// whether `in` hung up.
Bytes Pump(int out, const Bytes& data, int in, std::size_t want, bool* ended = nullptr,
           int quietMs = 2000) {
  Bytes got;
  std::size_t written = 0;
  std::array<std::uint8_t, 4096> buffer{};
  while (got.size() < want) {
    // Room for writing is asked for only while data remain. A terminal that can take more would
    // otherwise end every poll at once, and the quiet time could never run out.
    std::array<pollfd, 2> fds{
        {{in, POLLIN, 0}, {out, static_cast<short>(written < data.size() ? POLLOUT : 0), 0}}};
    // The quiet time starts afresh with each poll, so it bounds a silence and not the whole
    // transfer. Ending here leaves `ended` untouched, so the caller has to set it to false first.
    if (::poll(fds.data(), 2, quietMs) <= 0) break;
    if ((fds[1].revents & POLLOUT) != 0) {
      const ssize_t n = ::write(out, data.data() + written, data.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
    }
    if ((fds[0].revents & (POLLIN | POLLHUP)) != 0) {
      const ssize_t n = ::read(in, buffer.data(), buffer.size());
      // After a hang-up the poll keeps reporting, and the read gives end of file or an error;
      // either one counts as the end.
      if (n <= 0) {
        if (ended != nullptr) *ended = true;
        break;
      }
      got.insert(got.end(), buffer.begin(), buffer.begin() + n);
    }
  }
  return got;
}

// Every full run of 256 bytes holds each byte value once, control characters included, which a
// terminal not in raw mode would alter. The i / 256 shifts each run by one (byte 0 is 0, byte 256
// is 1), so a lost or repeated run shows up.
Bytes Pattern(std::size_t size) {
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  return data;
}

TEST(NullModem, CarriesBytesBothWaysInOrderAtTheBaudRate) {
  Cable cable({"--baud", "115200"});
  ASSERT_FALSE(cable.A().empty());
  const int a = cable.Open(cable.A());
  const int b = cable.Open(cable.B());
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);

  const Bytes forth = Pattern(5000);
  EXPECT_EQ(Pump(a, forth, b, forth.size()), forth);
  const Bytes back = Pattern(300);
  EXPECT_EQ(Pump(b, back, a, back.size()), back);
  ::close(a);
  ::close(b);
  cable.Stop();
  EXPECT_TRUE(WIFEXITED(cable.Status()) && WEXITSTATUS(cable.Status()) == 0);

  EXPECT_EQ(cable.Stat("a_to_b", "bytes"), forth.size());
  EXPECT_EQ(cable.Stat("b_to_a", "bytes"), back.size());
  // The tool read the bytes far faster than the line carries them, so its
  // schedule is one character time (86805.6 ns) per byte, end to end.
  const std::uint64_t span =
      cable.Stat("a_to_b", "scheduled_last_ns") - cable.Stat("a_to_b", "scheduled_first_ns");
  // 5000 bytes have 4999 steps between the first and the last.
  const double perByte = static_cast<double>(span) / static_cast<double>(forth.size() - 1);
  EXPECT_NEAR(perByte, 86805.6, 86805.6 * 0.02);
  EXPECT_GE(cable.Stat("a_to_b", "first_ns"), cable.Stat("a_to_b", "scheduled_first_ns"))
      << "no byte goes out before its time";
}

TEST(NullModem, TimelineHasEveryReadAndWriteWithTheTimeItsLastByteWasDue) {
  Cable cable({"--baud", "921600"});
  const int a = cable.Open(cable.A());
  const int b = cable.Open(cable.B());
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  const Bytes frame = Pattern(2054);
  EXPECT_EQ(Pump(a, frame, b, frame.size()).size(), frame.size());
  const Bytes answer = Pattern(4);
  EXPECT_EQ(Pump(b, answer, a, answer.size()).size(), answer.size());
  ::close(a);
  ::close(b);
  cable.Stop();

  for (const auto& [direction, sent] :
       {std::pair{std::string("a_to_b"), frame.size()}, {std::string("b_to_a"), answer.size()}}) {
    SCOPED_TRACE(direction);
    std::uint64_t taken = 0;
    // Starts at the largest value so that the first entry always replaces it.
    std::uint64_t firstTaken = UINT64_MAX;
    for (const auto& entry : cable.Timeline(direction, "taken")) {
      ASSERT_EQ(entry.size(), 2u);
      taken += entry[1];
      firstTaken = std::min(firstTaken, entry[0]);
    }
    EXPECT_EQ(taken, sent);
    std::uint64_t handed = 0;
    std::uint64_t lastDue = 0;
    for (const auto& entry : cable.Timeline(direction, "handed_over")) {
      // The time of the write, the number of bytes in it, and the time its last byte was due.
      ASSERT_EQ(entry.size(), 3u);
      handed += entry[1];
      EXPECT_GE(entry[0], entry[2]) << "handed over at or after its last byte was due";
      EXPECT_GT(entry[2], firstTaken) << "due after the cable took it";
      EXPECT_GE(entry[2], lastDue);
      lastDue = entry[2];
    }
    EXPECT_EQ(handed, sent);
    // Both numbers come from the same queue entry, the last byte written, so they must agree
    // exactly, without a tolerance.
    EXPECT_EQ(lastDue, cable.Stat(direction, "scheduled_last_ns"));
  }
}

TEST(NullModem, SeededBitErrorsDamageTheSameBytesEveryRun) {
  const Bytes data = Pattern(2000);
  std::vector<Bytes> runs;
  for (int run = 0; run < 2; ++run) {
    // A new cable for each run starts the error sequence over from the seed; a second transfer
    // over the same cable would carry on in the sequence.
    Cable cable({"--baud", "921600", "--bit-error-rate", "0.01", "--seed", "5"});
    const int a = cable.Open(cable.A());
    const int b = cable.Open(cable.B());
    runs.push_back(Pump(a, data, b, data.size()));
    ::close(a);
    ::close(b);
  }
  // Damage changes bytes but never their number. Without this check two runs that both came out
  // empty would pass as equal.
  ASSERT_EQ(runs[0].size(), data.size());
  EXPECT_NE(runs[0], data);
  EXPECT_EQ(runs[0], runs[1]);
}

TEST(NullModem, HangsUpAfterTheByteCount) {
  Cable cable({"--baud", "115200", "--hangup-after-bytes", "10"});
  const int a = cable.Open(cable.A());
  const int b = cable.Open(cable.B());
  bool ended = false;
  const Bytes data = Pattern(100);
  // Asks for all 100 bytes though only 10 can come, so that Pump reads on until it meets the
  // hang-up. A line that merely fell silent would end it after two seconds with `ended` still
  // false.
  const Bytes got = Pump(a, data, b, data.size(), &ended);
  EXPECT_EQ(got, Bytes(data.begin(), data.begin() + 10));
  EXPECT_TRUE(ended) << "the far end sees a hang-up";
  ::close(a);
  ::close(b);
}

TEST(NullModem, StallsHoldTheLineAtTheirCountsAndLoseNothing) {
  Cable cable({"--baud", "921600", "--stall-after-bytes", "1000", "--stall-every-bytes", "1000",
               "--stall-ms", "100"});
  const int a = cable.Open(cable.A());
  const int b = cable.Open(cable.B());
  // Long enough for both stalls to fall into this direction. The count runs over both directions
  // together, so the 10 bytes back bring it to 2510, short of a third stall at 3000.
  const Bytes forth = Pattern(2500);
  EXPECT_EQ(Pump(a, forth, b, forth.size()), forth);
  const Bytes back = Pattern(10);
  EXPECT_EQ(Pump(b, back, a, back.size()), back);
  ::close(a);
  ::close(b);
  cable.Stop();
  EXPECT_EQ(cable.Stat("a_to_b", "bytes"), forth.size());
  EXPECT_EQ(cable.Stat("", "stalls"), 2u) << "after 1000 and 2000 of the 2510 bytes";
  // The cable's own schedule holds both stalls between the first byte and
  // the last (2500 bytes at 921600 baud take 27 ms of line time).
  EXPECT_GE(cable.Stat("a_to_b", "scheduled_last_ns") - cable.Stat("a_to_b", "scheduled_first_ns"),
            200'000'000u);
}

TEST(NullModem, EndsCanBeOpenedLateAndReopened) {
  Cable cable({"--baud", "921600"});
  const int b = cable.Open(cable.B());
  int a = cable.Open(cable.A());
  const Bytes first{1, 2, 3};
  ASSERT_EQ(::write(a, first.data(), first.size()), 3);
  ::close(a);  // closed before the bytes went out: they are still carried
  // With no data to write, b serves as both ends of the call and is only read.
  EXPECT_EQ(Pump(b, {}, b, 3), first);
  a = cable.Open(cable.A());
  const Bytes second{4, 5};
  EXPECT_EQ(Pump(b, second, a, 2), second);
  ::close(a);
  ::close(b);
}

TEST(NullModem, SetsBothEndsToTheRateItPacesAt) {
  // Linux has a termios constant for each of these rates but 14400, so both ways of setting a
  // speed are covered.
  for (const char* baud : {"14400", "1800", "110", "2500000", "3500000", "115200"}) {
    Cable cable({"--baud", baud});
    for (const std::string& end : {cable.A(), cable.B()}) {
      const int fd = cable.Open(end);
      ASSERT_GE(fd, 0) << end;
      // The speed belongs to the terminal and not to a descriptor, so a fresh open sees what the
      // cable set on the slave it holds.
      EXPECT_EQ(vorbex::platform::line::ReadLineSpeed(fd), std::stoul(baud)) << baud;
      ::close(fd);
    }
  }
}

TEST(NullModem, LinksAreMadeAndRemoved) {
  const std::string base = "/tmp/nullmodem-link-" + std::to_string(::getpid());
  {
    Cable cable({"--link", base + "-a", base + "-b"});
    std::array<char, 128> target{};
    // readlink adds no terminating zero, so the string is built from the length it returns.
    const ssize_t n = ::readlink((base + "-a").c_str(), target.data(), target.size() - 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(target.data(), static_cast<std::size_t>(n)), cable.A());
    cable.Stop();
  }
  EXPECT_NE(::access((base + "-a").c_str(), F_OK), 0);
  EXPECT_NE(::access((base + "-b").c_str(), F_OK), 0);
}

// A second cable at the same paths is refused and leaves the first one's
// links alone, unless it is told to replace them.
TEST(NullModem, LinksThatExistAreReplacedOnlyWhenAsked) {
  const std::string base = "/tmp/nullmodem-busy-" + std::to_string(::getpid());
  const auto pointsTo = [](const std::string& link) {
    std::array<char, 128> target{};
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size() - 1);
    return n > 0 ? std::string(target.data(), static_cast<std::size_t>(n)) : std::string();
  };
  Cable first({"--link", base + "-a", base + "-b"});
  ASSERT_EQ(pointsTo(base + "-a"), first.A());
  {
    Cable second({"--link", base + "-a", base + "-b"});
    // The paths are printed only after the links are made, so a cable refused at its links has
    // printed none.
    EXPECT_TRUE(second.A().empty()) << "the second cable does not start";
    second.Stop();
    EXPECT_TRUE(WIFEXITED(second.Status()) && WEXITSTATUS(second.Status()) != 0);
  }
  EXPECT_EQ(pointsTo(base + "-a"), first.A());
  EXPECT_EQ(pointsTo(base + "-b"), first.B());
  {
    // The first cable is still running here; only its links are taken over, not its terminals.
    Cable replacing({"--link", base + "-a", base + "-b", "--replace-links"});
    ASSERT_FALSE(replacing.A().empty());
    EXPECT_EQ(pointsTo(base + "-a"), replacing.A());
    replacing.Stop();
  }
  // On its way out a cable removes a link only if it points to its own slave, so the first one has
  // nothing left to remove. The unlinks below clear up after a failed expectation.
  first.Stop();
  ::unlink((base + "-a").c_str());
  ::unlink((base + "-b").c_str());
}

}  // namespace
