// For tests: the nullmodem program as a child process, the one way every
// test starts a cable. The constructor returns once the cable is ready:
// nullmodem prints its two device paths when both ends (and the links it
// was asked for) exist, so the test waits for those two lines, never for a
// fixed time. The destructor stops the cable and reaps it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vorbex::testing {

class NullModem {
 public:
  // `options` are nullmodem's own (--baud, --link, --stats, ...). The ends
  // are the pseudo-terminal devices nullmodem names; Ready() says whether
  // it started.
  explicit NullModem(const std::vector<std::string>& options);
  // The same with the two ends linked at linkDir/a and linkDir/b, which are
  // then the ends' names. A test that links its ends has nothing to do
  // without them: this one throws when the cable does not get ready.
  NullModem(const std::filesystem::path& linkDir, std::vector<std::string> options);
  ~NullModem();
  NullModem(const NullModem&) = delete;
  NullModem& operator=(const NullModem&) = delete;

  // False when nullmodem did not start or did not name its ends in time.
  bool Ready() const { return !endA_.empty() && !endB_.empty(); }
  const std::string& EndA() const { return endA_; }
  const std::string& EndB() const { return endB_; }

  // Stops the cable (SIGTERM) and returns its wait status; a later call
  // returns the same status.
  int Stop();

 private:
  void Start(const std::vector<std::string>& options);
  void ReadEnds();

  pid_t pid_ = -1;
  int output_ = -1;  // read end of nullmodem's standard output
  int status_ = -1;
  std::string endA_;
  std::string endB_;
};

}  // namespace vorbex::testing
