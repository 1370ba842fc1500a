// What the program and the window's process say to each other: fixed-size
// messages of four bytes over two pipes, and the picture in a shared-memory
// file of a fixed size. Whatever does not read as one of these messages, or
// a picture file of another size, ends the process that was to be talked to.
// Every message goes through Send and one MessageReader, and the process is
// ended only by EndProcess.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/console/input/key.h"
#include "platform/graphics/framebuffer.h"

namespace barchart::platform::window_protocol {

inline constexpr std::size_t kMessageSize = 4;
using Message = std::array<std::uint8_t, kMessageSize>;

// From the program to the window's process.
enum class Command : std::uint8_t {
  kShow = 1,   // the picture file holds the picture: show the window with it
  kClose = 2,  // destroy the window and end
};

// From the window's process to the program.
enum class Report : std::uint8_t {
  kReady = 1,     // the hidden window has taken a first frame
  kShown = 2,     // the picture is in the window
  kNotShown = 3,  // the picture could not be put in the window
  kKey = 4,       // a key typed at the window (its code and scan code)
  kBreak = 5,     // Ctrl+Pause at the window
  kClosed = 6,    // the window was closed from the desktop, or its desktop went
};

struct ReportMessage {
  Report report = Report::kReady;
  Key key;  // for kKey
};

Message Encode(Command command);
Message Encode(const ReportMessage& report);
// Nothing for bytes that are no message of their kind.
std::optional<Command> DecodeCommand(const Message& message);
std::optional<ReportMessage> DecodeReport(const Message& message);

// Where a send may wait as long as it takes (the window's process, whose
// program may be stopped).
inline constexpr std::uint64_t kNoBound = UINT64_MAX;

// The message written whole (a partial write goes on, EINTR is retried, a
// descriptor that does not block is waited on) until until_ms on the
// monotonic clock; false where the peer is gone, the write fails or the
// bound passes first.
bool Send(int fd, const Message& message, std::uint64_t until_ms);

// What one receive gave.
struct Received {
  enum class Is : std::uint8_t {
    kMessage,  // message holds the next message (decode it: it may be none)
    kPending,  // no whole message yet on a descriptor that does not block
    kEnded,    // the peer closed its end between messages
    kCut,      // the peer closed its end, or the read failed, within a message
  };
  Is is = Is::kPending;
  Message message{};
};

// The messages read from one descriptor, a message's first bytes kept
// between calls. Each call reads at most the rest of one message, so it
// never takes more than it hands on and never waits on a descriptor that
// does not block.
class MessageReader {
 public:
  Received Receive(int fd);

 private:
  Message partial_{};
  std::size_t length_ = 0;
};

// The process ended and waited for: given grace_ms to exit on its own, then
// killed (SIGKILL), then reaped within kReapBoundMs. False where it was not
// reaped by then (a process held in the kernel): it is reaped at the end of
// the run, with the program.
inline constexpr std::uint64_t kReapBoundMs = 1000;
bool EndProcess(pid_t pid, std::uint64_t grace_ms);

// The picture file: the palette's 16 colours (r, g, b), then the 640 x 480
// colour indices row by row.
inline constexpr std::size_t kPaletteBytes = kColours * 3;
inline constexpr std::size_t kPictureBytes = kPaletteBytes + std::size_t{kScreenWidth} * kScreenHeight;

// A shared-memory file of the picture's size; -1 where none can be had.
int MakePictureFile();
// The picture into the file; false where it could not all be written.
bool WritePicture(int fd, const Framebuffer& picture, const Palette& palette);
// The picture out of the file, into out (kPictureBytes); false where the
// file is not of the picture's size, cannot be read whole, or holds an index
// that is no colour.
bool ReadPicture(int fd, std::span<std::uint8_t, kPictureBytes> out);

}  // namespace barchart::platform::window_protocol
