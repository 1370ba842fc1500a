// What the program and the window's process say to each other: fixed-size
// messages of four bytes over two pipes, and the picture in a shared-memory
// file of a fixed size. Whatever does not read as one of these messages, or
// a picture file of another size, ends the process that was to be talked to.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/console/key.h"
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
