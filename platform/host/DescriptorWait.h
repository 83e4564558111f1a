// Waits for any of a set of descriptors to become ready, with a timeout in
// nanoseconds, on an epoll instance: the set is registered once and changed
// only when a descriptor is added or dropped, so a wait does not hand every
// descriptor to the kernel again (with a pseudo-terminal, that is a good
// part of what a short wait costs). Readiness is level-triggered, as with
// poll().
#pragma once

#include <sys/epoll.h>
#include <time.h>

#include <cstdint>
#include <map>
#include <span>

namespace vorbex::platform::host {

class DescriptorWait {
 public:
  DescriptorWait();
  ~DescriptorWait();
  DescriptorWait(const DescriptorWait&) = delete;
  DescriptorWait& operator=(const DescriptorWait&) = delete;

  // False when the kernel offers no such wait; callers use poll() then.
  bool Usable() const { return fd_ >= 0; }
  // The poll events wanted from `fd` (POLLIN, POLLOUT; 0 drops it).
  void Set(int fd, std::uint32_t events);
  // Sleeps until a descriptor is ready or the timeout has passed; returns
  // how many entries of `ready` were filled (0 on timeout, -1 on error).
  int Wait(const timespec& timeout, std::span<epoll_event> ready);

 private:
  int fd_ = -1;
  std::map<int, std::uint32_t> registered_;
};

}  // namespace vorbex::platform::host
