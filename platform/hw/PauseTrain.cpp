#include "platform/hw/PauseTrain.h"

namespace vorbex::platform::hw {

namespace {
constexpr std::uint64_t kPauseMicros = 1000;
}

std::uint64_t PauseTrain::Begin() {
  // The carrier test is all a waiting read does between its pauses.
  if (statusReads_ != 1) next_ = Kind::Single;
  statusReads_ = 0;
  current_ = next_;
  switch (current_) {
    case Kind::Free: return 0;
    case Kind::Double: return 2 * kPauseMicros;
    case Kind::Single: break;
  }
  return kPauseMicros;
}

void PauseTrain::End(bool ranToDeadline) {
  statusReads_ = 0;
  if (!ranToDeadline) {
    next_ = Kind::Single;
  } else {
    next_ = current_ == Kind::Double ? Kind::Free : Kind::Double;
  }
}

}  // namespace vorbex::platform::hw
