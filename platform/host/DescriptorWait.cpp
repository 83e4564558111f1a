#include "platform/host/DescriptorWait.h"

#include <unistd.h>

#include <cerrno>

namespace vorbex::platform::host {

DescriptorWait::DescriptorWait() {
  fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (fd_ < 0) return;
  // A kernel before 5.11 has epoll but not the nanosecond wait.
  epoll_event none{};
  const timespec zero{0, 0};
  if (::epoll_pwait2(fd_, &none, 1, &zero, nullptr) < 0 && errno == ENOSYS) {
    ::close(fd_);
    fd_ = -1;
  }
}

DescriptorWait::~DescriptorWait() {
  if (fd_ >= 0) ::close(fd_);
}

void DescriptorWait::Set(int fd, std::uint32_t events) {
  if (fd_ < 0 || fd < 0) return;
  const auto found = registered_.find(fd);
  if (events == 0) {
    if (found == registered_.end()) return;
    registered_.erase(found);
    ::epoll_ctl(fd_, EPOLL_CTL_DEL, fd, nullptr);  // fails harmlessly if it was closed meanwhile
    return;
  }
  epoll_event entry{};
  entry.events = events;
  entry.data.fd = fd;
  // A descriptor closed and opened again under the same number has left
  // the set on its own; it is added afresh (so even a call that repeats the
  // events goes to the kernel).
  if (found == registered_.end() ||
      (::epoll_ctl(fd_, EPOLL_CTL_MOD, fd, &entry) != 0 && errno == ENOENT)) {
    ::epoll_ctl(fd_, EPOLL_CTL_ADD, fd, &entry);
  }
  registered_[fd] = events;
}

int DescriptorWait::Wait(const timespec& timeout, std::span<epoll_event> ready) {
  return ::epoll_pwait2(fd_, ready.data(), static_cast<int>(ready.size()), &timeout, nullptr);
}

}  // namespace vorbex::platform::host
