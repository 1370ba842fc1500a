/*
 * Carries fixed-size messages over pipes and a picture through a shared memory file, and ends the
 * process at the other end. Sends and file transfers run through one retry loop, which waits on
 * poll until a deadline on the monotonic clock. The receiver never waits: it keeps a partial
 * message between calls until the rest comes. The picture has no lock, so it must be written whole
 * before the command that makes the other process read it. Decoding refuses whatever encoding
 * could not have produced.
 */
#include "platform/displays/window/window_protocol.h"

#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>

#include "platform/console/terminal/clock.h"

namespace barchart::platform::window_protocol {
namespace {

// Whether fd became ready for events before until_ms; false where the bound
// passed or the poll failed.
bool AwaitReady(int fd, short events, std::uint64_t until_ms) {
  // The time left is worked out afresh on each round, so signals that interrupt the poll cannot
  // stretch the bound.
  for (;;) {
    const std::uint64_t now = MonotonicMs();
    if (now >= until_ms) return false;
    const std::uint64_t left = until_ms - now;
    struct pollfd polled {
      fd, events, 0
    };
    // Poll takes an int of milliseconds; a bound further off than that, about 24 days, becomes a
    // wait without end.
    const int ready = poll(&polled, 1, left > INT_MAX ? -1 : static_cast<int>(left));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// All of size bytes through call (a write or read, whole or at an offset,
// given how far it is), until until_ms; false where the descriptor ends,
// fails or the bound passes first.
template <typename Call>
bool AllOf(Call call, int fd, std::size_t size, short events, std::uint64_t until_ms) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = call(done);
    if (got < 0 && errno == EINTR) continue;
    // The bound counts only for a non-blocking descriptor; a blocking one waits inside the call
    // itself and never gets here.
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && AwaitReady(fd, events, until_ms)) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// The offset goes with each call because a descriptor inherited through fork shares its file
// position with the parent's. After a short write of 1000 bytes at offset 0, the next starts at
// 1000.
bool WriteAt(int fd, const std::uint8_t* data, std::size_t size, off_t offset) {
  return AllOf(
      [&](std::size_t done) { return pwrite(fd, data + done, size - done, offset + static_cast<off_t>(done)); }, fd,
      size, POLLOUT, kNoBound);
}

bool ReadAt(int fd, std::uint8_t* data, std::size_t size, off_t offset) {
  return AllOf([&](std::size_t done) { return pread(fd, data + done, size - done, offset + static_cast<off_t>(done)); },
               fd, size, POLLIN, kNoBound);
}

// The descriptor turns readable when the process ends, which lets poll put a time limit on waiting
// for it.
int OpenPidFd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Whether the process pid was reaped by until_ms; pidfd is -1 where the
// kernel has none, and then the reap waits as long as it takes.
bool Reap(pid_t pid, int pidfd, std::uint64_t until_ms) {
  for (;;) {
    const pid_t got = waitpid(pid, nullptr, pidfd < 0 ? 0 : WNOHANG);
    // ECHILD means there is no such child left to wait for, so the work counts as done.
    if (got == pid || (got < 0 && errno == ECHILD)) return true;
    if (got < 0 && errno != EINTR) return false;
    // One last look after the bound catches a process that ended between the previous check and
    // the deadline.
    if (got == 0 && !AwaitReady(pidfd, POLLIN, until_ms)) return waitpid(pid, nullptr, WNOHANG) == pid;
  }
}

}  // namespace

bool Send(int fd, const Message& message, std::uint64_t until_ms) {
  return AllOf([&](std::size_t done) { return write(fd, message.data() + done, message.size() - done); }, fd,
               message.size(), POLLOUT, until_ms);
}

Received MessageReader::Receive(int fd) {
  // Bytes already read stay in partial_ when the pipe runs dry: after three bytes of a message,
  // the next call asks only for what remains.
  while (length_ < partial_.size()) {
    const ssize_t got = read(fd, partial_.data() + length_, partial_.size() - length_);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return {Received::Is::kPending, {}};
    if (got <= 0) {
      // An end of input exactly between messages is an orderly end; one inside a message, or a
      // failed read, is a cut.
      const bool between = got == 0 && length_ == 0;
      length_ = 0;
      return {between ? Received::Is::kEnded : Received::Is::kCut, {}};
    }
    length_ += static_cast<std::size_t>(got);
  }
  length_ = 0;
  return {Received::Is::kMessage, partial_};
}

bool EndProcess(pid_t pid, std::uint64_t grace_ms) {
  const int pidfd = OpenPidFd(pid);
  const std::uint64_t now = MonotonicMs();
  // Grace is given only with a pidfd, since without one Reap would block for as long as the
  // process chose to live. The pid must be a child not yet reaped, or its number could belong to
  // another process.
  bool reaped = grace_ms > 0 && pidfd >= 0 && Reap(pid, pidfd, now + grace_ms);
  if (!reaped) {
    kill(pid, SIGKILL);
    reaped = Reap(pid, pidfd, MonotonicMs() + kReapBoundMs);
  }
  if (pidfd >= 0) close(pidfd);
  return reaped;
}

Message Encode(Command command) { return {static_cast<std::uint8_t>(command), 0, 0, 0}; }

// Only a key fills the middle bytes; DecodeReport rejects other reports where they are not zero.
Message Encode(const ReportMessage& report) {
  const bool key = report.report == Report::kKey;
  return {static_cast<std::uint8_t>(report.report), key ? report.key.code : std::uint8_t{0},
          key ? report.key.scan : std::uint8_t{0}, 0};
}

std::optional<Command> DecodeCommand(const Message& message) {
  if (message[1] != 0 || message[2] != 0 || message[3] != 0) return std::nullopt;
  switch (static_cast<Command>(message[0])) {
    case Command::kShow:
    case Command::kClose: return static_cast<Command>(message[0]);
  }
  // The switch has no default, so an unlisted first byte falls through to here.
  return std::nullopt;
}

std::optional<ReportMessage> DecodeReport(const Message& message) {
  if (message[3] != 0) return std::nullopt;
  const auto report = static_cast<Report>(message[0]);
  switch (report) {
    case Report::kKey: return ReportMessage{report, Key{message[1], message[2]}};
    case Report::kReady:
    case Report::kShown:
    case Report::kNotShown:
    case Report::kBreak:
    case Report::kClosed:
      if (message[1] != 0 || message[2] != 0) return std::nullopt;
      return ReportMessage{report, Key{}};
  }
  return std::nullopt;
}

int MakePictureFile() {
  const int fd = memfd_create("barchart-picture", MFD_CLOEXEC);
  if (fd < 0) return -1;
  // The full size is set at once because ReadPicture refuses a file of any other length.
  if (ftruncate(fd, static_cast<off_t>(kPictureBytes)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool WritePicture(int fd, const Framebuffer& picture, const Palette& palette) {
  std::array<std::uint8_t, kPaletteBytes> colours{};
  for (std::size_t i = 0; i < palette.size(); ++i) {
    // Three bytes to a colour, in the order red, green, blue: colour 5 takes bytes 15 to 17. The
    // pixels follow straight after the palette.
    colours[i * 3] = palette[i].r;
    colours[i * 3 + 1] = palette[i].g;
    colours[i * 3 + 2] = palette[i].b;
  }
  return WriteAt(fd, colours.data(), colours.size(), 0) &&
         WriteAt(fd, picture.Data(), kPictureBytes - kPaletteBytes, static_cast<off_t>(kPaletteBytes));
}

bool ReadPicture(int fd, std::span<std::uint8_t, kPictureBytes> out) {
  struct stat file {};
  if (fstat(fd, &file) != 0 || file.st_size != static_cast<off_t>(kPictureBytes)) return false;
  if (!ReadAt(fd, out.data(), out.size(), 0)) return false;
  // Each pixel is an index into the palette and must be below kColours; the palette's own bytes
  // may hold any value, so the check starts after them. On false, out may already have been
  // overwritten.
  for (std::size_t i = kPaletteBytes; i < out.size(); ++i)
    if (out[i] >= kColours) return false;
  return true;
}

}  // namespace barchart::platform::window_protocol
