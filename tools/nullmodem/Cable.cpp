#include "tools/nullmodem/Cable.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "platform/line/LineSpeed.h"
#include "tools/nullmodem/Delivery.h"
#include "tools/nullmodem/Pacer.h"
#include "tools/nullmodem/Stalls.h"
#include "tools/nullmodem/Timeline.h"

namespace vorbex::nullmodem {

namespace {

constexpr std::size_t kChunk = 4096;
constexpr std::size_t kQueueLimit = 64 * 1024;
// Waking for every byte would cost both ends more than it gains at high
// rates (each pty write wakes the far program): due bytes go out in batches
// of up to a UART FIFO's worth, at the time the batch's last byte is due,
// and never more than the granularity after their own time. The last byte
// of a run (the end of a block) is therefore always on time, since a
// stop-and-wait protocol's every turnaround waits for it. A short run (a
// reply, whose first pair may be all the far program waits for) goes out
// byte by byte, each on time.
// A timed sleep here overshoots by 10 to 40 us. That is harmless while more
// bytes follow, but the end of a run (a block's last byte, a reply) is what
// the other program waits for, so for a batch that empties the queue the
// cable sleeps until shortly before it is due and spins the rest (still
// reading what the other side sends meanwhile).
constexpr std::uint64_t kSpinAheadNanos = 60'000;
constexpr std::uint64_t kSpinLookNanos = 5'000;
constexpr unsigned long kTimerSlackNanos = 1000;
constexpr std::uint64_t kNanosPerMilli = 1'000'000;
// A cut after a byte count lets the far program read the bytes the cable
// carried first (a hang-up discards what a pty slave has not read yet):
// it waits at least the settle time for the kernel to hand them over, and
// at most the limit for the program to read them.
constexpr std::uint64_t kHangupSettleNanos = 5 * kNanosPerMilli;
constexpr std::uint64_t kHangupReadLimitNanos = 1000 * kNanosPerMilli;
constexpr std::uint64_t kHangupPollNanos = 1 * kNanosPerMilli;

std::uint64_t MonotonicNanos() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * kNanosPerSecond +
         static_cast<std::uint64_t>(now.tv_nsec);
}

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// One plug of the cable.
struct Plug {
  int master = -1;
  int heldSlave = -1;
  std::string slavePath;

  void Close() {
    if (master >= 0) ::close(master);
    if (heldSlave >= 0) ::close(heldSlave);
    master = -1;
    heldSlave = -1;
  }
};

bool OpenPlug(Plug& plug, std::uint32_t baud, std::string& error) {
  plug.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (plug.master < 0) return error = Errno("posix_openpt"), false;
  if (::grantpt(plug.master) != 0 || ::unlockpt(plug.master) != 0)
    return error = Errno("unlockpt"), false;
  std::array<char, 128> name{};
  if (::ptsname_r(plug.master, name.data(), name.size()) != 0)
    return error = Errno("ptsname"), false;
  plug.slavePath = name.data();
  plug.heldSlave = ::open(plug.slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (plug.heldSlave < 0) return error = Errno("open slave"), false;
  termios settings{};
  if (::tcgetattr(plug.heldSlave, &settings) != 0) return error = Errno("tcgetattr"), false;
  ::cfmakeraw(&settings);
  settings.c_cflag |= CLOCAL | CREAD;
  settings.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  if (::tcsetattr(plug.heldSlave, TCSANOW, &settings) != 0)
    return error = Errno("tcsetattr"), false;
  if (!platform::line::SetLineSpeed(plug.heldSlave, baud))
    return error = Errno("set line speed"), false;
  return true;
}

struct DirectionStats {
  std::uint64_t bytes = 0;
  std::uint64_t firstNanos = 0;  // when the first byte was written to the far side
  std::uint64_t lastNanos = 0;
  std::uint64_t scheduledFirstNanos = 0;  // when the schedule had them arrive
  std::uint64_t scheduledLastNanos = 0;
  // The first byte after the direction's last pause of kLongPauseNanos or
  // more (a handshake and a wait after it end in one), else the first byte.
  std::uint64_t scheduledResumeNanos = 0;
};

constexpr std::uint64_t kLongPauseNanos = 500'000'000;

struct Direction {
  int from;  // plug index
  int to;
  Pacer pacer;
  BitErrors errors;
  ByteQueue queue;
  // How many bytes at the front of the queue are handed over but not yet
  // taken by the far side (its buffer was full).
  std::size_t released = 0;
  bool blocked = false;  // the far side's buffer is full
  DirectionStats stats;
  Timeline timeline{false};
};

class Cable {
 public:
  Cable(const Options& options)
      : options_(options),
        delivery_(options.delivery, options.baud),
        stalls_(options.stallAfterBytes, options.stallEveryBytes) {}
  ~Cable() {
    for (Plug& plug : plugs_) plug.Close();
    if (signals_ >= 0) ::close(signals_);
  }

  bool SetUp(std::string& error);
  void Loop();
  void Finish();

 private:
  void HangUp();
  void StallLine(std::uint64_t now);
  bool FarSidesHaveRead() const;
  void ReadFrom(Direction& direction);
  void DeliverDue(Direction& direction, std::uint64_t now);
  // Waits without sleeping until `wakeNanos`, or until one of `fds` is ready.
  void SpinUntil(std::uint64_t wakeNanos, pollfd* fds, nfds_t count);
  bool MakeLink(const std::string& link, const std::string& target, std::string& error);
  void RemoveLink(const std::optional<std::string>& link, const std::string& target);
  void WriteStats();

  const Options& options_;
  Delivery delivery_;
  StallSchedule stalls_;
  std::uint64_t stallCount_ = 0;
  std::array<Plug, 2> plugs_;
  std::vector<Direction> directions_;
  int signals_ = -1;
  bool hungUp_ = false;
  std::uint64_t countReachedNanos_ = 0;  // when the byte count was reached; 0 before
  std::uint64_t carried_ = 0;
  std::uint64_t startNanos_ = 0;
  std::vector<std::string> links_;
};

bool Cable::SetUp(std::string& error) {
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGINT);
  sigprocmask(SIG_BLOCK, &mask, nullptr);
  signals_ = ::signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signals_ < 0) return error = Errno("signalfd"), false;
  ::signal(SIGPIPE, SIG_IGN);
  // Bytes are due microseconds apart at high rates; the default timer slack
  // of 50 us would make every wake late.
  ::prctl(PR_SET_TIMERSLACK, kTimerSlackNanos, 0, 0, 0);

  for (Plug& plug : plugs_) {
    if (!OpenPlug(plug, options_.baud, error)) return false;
  }
  const std::uint64_t latency = std::uint64_t{options_.latencyMs} * kNanosPerMilli;
  const bool recording = options_.statsFile.has_value();
  directions_.push_back(Direction{0,
                                  1,
                                  Pacer(options_.baud, latency),
                                  BitErrors(options_.bitErrorRate, options_.seed),
                                  {},
                                  0,
                                  false,
                                  {},
                                  Timeline(recording)});
  directions_.push_back(Direction{1,
                                  0,
                                  Pacer(options_.baud, latency),
                                  BitErrors(options_.bitErrorRate, options_.seed + 1),
                                  {},
                                  0,
                                  false,
                                  {},
                                  Timeline(recording)});
  if (options_.linkA && !MakeLink(*options_.linkA, plugs_[0].slavePath, error)) return false;
  if (options_.linkB && !MakeLink(*options_.linkB, plugs_[1].slavePath, error)) return false;
  std::printf("%s\n%s\n", plugs_[0].slavePath.c_str(), plugs_[1].slavePath.c_str());
  std::fflush(stdout);
  startNanos_ = MonotonicNanos();
  return true;
}

bool Cable::MakeLink(const std::string& link, const std::string& target, std::string& error) {
  struct stat info {};
  // A link that exists may be another cable's, still in use: it is
  // replaced only when asked.
  if (::lstat(link.c_str(), &info) == 0) {
    if (!S_ISLNK(info.st_mode)) return error = link + " exists and is not a link", false;
    if (!options_.replaceLinks)
      return error = link + " exists (--replace-links replaces a link)", false;
    ::unlink(link.c_str());
  }
  if (::symlink(target.c_str(), link.c_str()) != 0)
    return error = Errno(("symlink " + link).c_str()), false;
  return true;
}

void Cable::RemoveLink(const std::optional<std::string>& link, const std::string& target) {
  if (!link) return;
  std::array<char, 256> points{};
  const ssize_t length = ::readlink(link->c_str(), points.data(), points.size() - 1);
  if (length > 0 && target == std::string(points.data(), static_cast<std::size_t>(length)))
    ::unlink(link->c_str());
}

void Cable::HangUp() {
  if (hungUp_) return;
  hungUp_ = true;
  for (Plug& plug : plugs_) plug.Close();
  for (Direction& direction : directions_) {
    direction.queue.clear();
    direction.released = 0;
  }
}

// Nothing more is written to either end until the stall is over, also what
// was handed over already but not yet taken.
void Cable::StallLine(std::uint64_t now) {
  const std::uint64_t duration = std::uint64_t{options_.stallMs} * kNanosPerMilli;
  for (Direction& direction : directions_) {
    direction.released = 0;
    HoldBack(direction.queue, 0, now, duration);
    direction.pacer.Stall(now, duration);
  }
  ++stallCount_;
}

bool Cable::FarSidesHaveRead() const {
  for (const Plug& plug : plugs_) {
    int unread = 0;
    if (::ioctl(plug.heldSlave, TIOCINQ, &unread) == 0 && unread > 0) return false;
  }
  return true;
}

void Cable::ReadFrom(Direction& direction) {
  std::array<std::uint8_t, kChunk> buffer{};
  const std::size_t room = kQueueLimit - direction.queue.size();
  const ssize_t got =
      ::read(plugs_[direction.from].master, buffer.data(), std::min(room, buffer.size()));
  if (got <= 0) return;
  const std::uint64_t now = MonotonicNanos();
  direction.timeline.Taken(now, static_cast<std::size_t>(got));
  for (ssize_t i = 0; i < got; ++i) {
    direction.queue.emplace_back(direction.pacer.Schedule(now), direction.errors.Apply(buffer[i]));
  }
}

void Cable::DeliverDue(Direction& direction, std::uint64_t now) {
  std::array<std::uint8_t, kChunk> buffer{};
  std::uint64_t limit = buffer.size();
  if (options_.hangupAfterBytes)
    limit = std::min<std::uint64_t>(limit, *options_.hangupAfterBytes - carried_);
  limit = std::min(limit, stalls_.BytesBeforeNext(carried_));
  direction.released += delivery_.HandedOverBy(direction.queue, direction.released, now);
  const std::size_t count =
      static_cast<std::size_t>(std::min<std::uint64_t>(limit, direction.released));
  if (count == 0) return;
  for (std::size_t i = 0; i < count; ++i) buffer[i] = direction.queue[i].second;
  const ssize_t written = ::write(plugs_[direction.to].master, buffer.data(), count);
  direction.blocked = written < static_cast<ssize_t>(count);
  if (written <= 0) return;
  const auto sent = static_cast<std::size_t>(written);
  DirectionStats& stats = direction.stats;
  if (stats.bytes == 0) {
    stats.firstNanos = now;
    stats.scheduledFirstNanos = direction.queue.front().first;
    stats.scheduledResumeNanos = stats.scheduledFirstNanos;
    stats.scheduledLastNanos = stats.scheduledFirstNanos;
  }
  direction.timeline.HandedOver(now, sent, direction.queue[sent - 1].first);
  for (std::size_t i = 0; i < sent; ++i) {
    const std::uint64_t due = direction.queue[i].first;
    if (due >= stats.scheduledLastNanos + kLongPauseNanos) stats.scheduledResumeNanos = due;
    stats.scheduledLastNanos = due;
  }
  stats.bytes += sent;
  stats.lastNanos = now;
  direction.queue.erase(direction.queue.begin(),
                        direction.queue.begin() + static_cast<std::ptrdiff_t>(sent));
  direction.released -= sent;
  carried_ += sent;
}

void Cable::Loop() {
  const std::uint64_t endNanos =
      options_.durationS ? startNanos_ + *options_.durationS * kNanosPerSecond : UINT64_MAX;
  const std::uint64_t hangupNanos =
      options_.hangupAfterMs ? startNanos_ + *options_.hangupAfterMs * kNanosPerMilli : UINT64_MAX;
  for (;;) {
    std::uint64_t now = MonotonicNanos();
    if (now >= endNanos) return;
    if (now >= hangupNanos) HangUp();
    if (!hungUp_ && countReachedNanos_ != 0) {
      const std::uint64_t waited = now - countReachedNanos_;
      if (waited >= kHangupReadLimitNanos || (waited >= kHangupSettleNanos && FarSidesHaveRead())) {
        HangUp();
      } else {
        // Nothing more is carried; only the signals and the clock count.
        pollfd signals{signals_, POLLIN, 0};
        const timespec pause{0, static_cast<long>(kHangupPollNanos)};
        if (::ppoll(&signals, 1, &pause, nullptr) > 0) return;
        continue;
      }
    }
    if (!hungUp_) {
      for (Direction& direction : directions_) DeliverDue(direction, now);
      if (options_.hangupAfterBytes && carried_ >= *options_.hangupAfterBytes) {
        countReachedNanos_ = now;
        continue;
      }
      if (stalls_.Begins(carried_)) StallLine(now);
    }

    std::array<pollfd, 3> fds{};
    fds[0] = {signals_, POLLIN, 0};
    nfds_t count = 1;
    std::uint64_t wake = std::min(endNanos, hangupNanos);
    bool spinToWake = false;
    if (!hungUp_) {
      for (int plug = 0; plug < 2; ++plug) fds[1 + plug] = {plugs_[plug].master, 0, 0};
      for (Direction& direction : directions_) {
        // Read again only when a whole chunk fits, not for every few bytes sent.
        if (direction.queue.size() + kChunk <= kQueueLimit)
          fds[1 + direction.from].events |= POLLIN;
        if (direction.queue.empty()) continue;
        if (direction.blocked) {
          fds[1 + direction.to].events |= POLLOUT;
        } else if (direction.released > 0) {
          wake = now;  // handed over, more than one write took
          spinToWake = false;
        } else {
          const Handover next = delivery_.Next(direction.queue, direction.released);
          if (next.atNanos < wake) {
            wake = next.atNanos;
            spinToWake = next.onTime;
          }
        }
      }
      count = 3;
    }
    timespec timeout{};
    timespec* timeoutPointer = nullptr;
    if (wake != UINT64_MAX) {
      const std::uint64_t sleepUntil =
          spinToWake && wake > kSpinAheadNanos ? wake - kSpinAheadNanos : wake;
      const std::uint64_t wait = sleepUntil > now ? sleepUntil - now : 0;
      timeout.tv_sec = static_cast<time_t>(wait / kNanosPerSecond);
      timeout.tv_nsec = static_cast<long>(wait % kNanosPerSecond);
      timeoutPointer = &timeout;
    }
    const int ready = ::ppoll(fds.data(), count, timeoutPointer, nullptr);
    if (ready < 0 && errno != EINTR) return;
    if (ready == 0 && spinToWake) SpinUntil(wake, fds.data(), count);
    if ((fds[0].revents & POLLIN) != 0) return;
    if (hungUp_) continue;
    for (Direction& direction : directions_) {
      if ((fds[1 + direction.from].revents & POLLIN) != 0) ReadFrom(direction);
      if ((fds[1 + direction.to].revents & POLLOUT) != 0) direction.blocked = false;
    }
  }
}

void Cable::SpinUntil(std::uint64_t wakeNanos, pollfd* fds, nfds_t count) {
  // Looks at the inputs every few microseconds meanwhile: what the other
  // side sends is read, and so scheduled, when it comes.
  const timespec noWait{0, 0};
  for (std::uint64_t now = MonotonicNanos(); now < wakeNanos; now = MonotonicNanos()) {
    const std::uint64_t lookAt = std::min(wakeNanos, now + kSpinLookNanos);
    while (MonotonicNanos() < lookAt) {
    }
    if (::ppoll(fds, count, &noWait, nullptr) > 0) return;
  }
}

void Cable::WriteStats() {
  if (!options_.statsFile) return;
  std::FILE* file = std::fopen(options_.statsFile->c_str(), "w");
  if (file == nullptr) return;
  auto direction = [file](const char* name, const Direction& of, const char* after) {
    const DirectionStats& stats = of.stats;
    std::fprintf(file,
                 "  \"%s\": {\"bytes\": %llu, \"first_ns\": %llu, \"last_ns\": %llu, "
                 "\"scheduled_first_ns\": %llu, \"scheduled_last_ns\": %llu, "
                 "\"scheduled_resume_ns\": %llu,\n    \"timeline\": {",
                 name, static_cast<unsigned long long>(stats.bytes),
                 static_cast<unsigned long long>(stats.firstNanos),
                 static_cast<unsigned long long>(stats.lastNanos),
                 static_cast<unsigned long long>(stats.scheduledFirstNanos),
                 static_cast<unsigned long long>(stats.scheduledLastNanos),
                 static_cast<unsigned long long>(stats.scheduledResumeNanos));
    of.timeline.WriteJsonMembers(file);
    std::fprintf(file, "}}%s\n", after);
  };
  std::fprintf(file,
               "{\n  \"baud\": %u,\n  \"latency_ms\": %u,\n  \"hung_up\": %s,\n  \"stalls\": "
               "%llu,\n",
               options_.baud, options_.latencyMs, hungUp_ ? "true" : "false",
               static_cast<unsigned long long>(stallCount_));
  direction("a_to_b", directions_[0], ",");
  direction("b_to_a", directions_[1], "");
  std::fprintf(file, "}\n");
  std::fclose(file);
}

void Cable::Finish() {
  WriteStats();
  RemoveLink(options_.linkA, plugs_[0].slavePath);
  RemoveLink(options_.linkB, plugs_[1].slavePath);
}

}  // namespace

int RunCable(const Options& options, std::string& error) {
  Cable cable(options);
  if (!cable.SetUp(error)) return 1;
  cable.Loop();
  cable.Finish();
  return 0;
}

}  // namespace vorbex::nullmodem
