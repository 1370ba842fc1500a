#include "platform/console/terminal/event_loop.h"

#include <errno.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "platform/console/terminal/clock.h"

namespace barchart::platform {

std::optional<std::uint64_t> SleepUntil(std::uint64_t now_ms, std::optional<std::uint64_t> wait_ms,
                                        std::optional<std::uint64_t> decoder_ms) {
  if (!wait_ms || *wait_ms <= now_ms) return decoder_ms;
  if (!decoder_ms) return wait_ms;
  return std::min(*wait_ms, *decoder_ms);
}

Woken Sleep(const Watch& watch, std::optional<std::uint64_t> until_ms) {
  // A sleep lasts at most a minute: every deadline here is a second or two
  // ahead, so the cap only keeps a wrong one within poll's int of
  // milliseconds, and costs at most a needless wake.
  constexpr std::uint64_t kMaxSleepMs = 60000;
  int timeout = -1;
  if (until_ms) {
    const std::uint64_t now = MonotonicMs();
    timeout = *until_ms > now ? static_cast<int>(std::min(*until_ms - now, kMaxSleepMs)) : 0;
  }
  std::array<pollfd, 3> fds{};
  nfds_t count = 0;
  const auto add = [&](int fd, short events) {
    if (fd >= 0) fds[count++] = {fd, events, 0};
  };
  add(watch.wake_fd, POLLIN);
  add(watch.terminal_fd, static_cast<short>((watch.input ? POLLIN : 0) | (watch.output ? POLLOUT : 0)));
  add(watch.extra_fd, POLLIN);
  timespec ts{};
  if (timeout >= 0) {
    ts.tv_sec = timeout / 1000;
    ts.tv_nsec = static_cast<long>(timeout % 1000) * 1000000L;
  }
  const int ready = ppoll(fds.data(), count, timeout >= 0 ? &ts : nullptr, nullptr);
  if (ready < 0) return errno == EINTR ? Woken::kSignal : Woken::kDescriptor;
  if (ready == 0) return Woken::kTime;
  const bool signalled = watch.wake_fd >= 0 && fds[0].revents != 0;
  return signalled && ready == 1 ? Woken::kSignal : Woken::kDescriptor;
}

}  // namespace barchart::platform
