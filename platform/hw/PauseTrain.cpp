/*
 * Begin chooses a pause's sleep and remembers its kind; End, called once after it, uses that kind
 * to set up the next.
 */
#include "platform/hw/PauseTrain.h"

namespace vorbex::platform::hw {

namespace {
constexpr std::uint64_t kPauseMicros = 1000;
}

std::uint64_t PauseTrain::Begin() {
  // The carrier test is all a waiting read does between its pauses.
  if (statusReads_ != 1) Break();
  statusReads_ = 0;
  if (freeLeft_ > 0) {
    current_ = Kind::Free;
    return 0;
  }
  current_ = inRun_ ? Kind::Group : Kind::Single;
  return current_ == Kind::Group ? kGroupPauses * kPauseMicros : kPauseMicros;
}

void PauseTrain::End(bool ranToDeadline) {
  statusReads_ = 0;
  if (!ranToDeadline) {
    Break();
    return;
  }
  inRun_ = true;
  switch (current_) {
    case Kind::Single: break;
    // This 4000 us sleep covered four pauses, so the next three Begin calls return 0 while the run
    // holds.
    case Kind::Group: freeLeft_ = kGroupPauses - 1; break;
    case Kind::Free: --freeLeft_; break;
  }
}

}  // namespace vorbex::platform::hw
