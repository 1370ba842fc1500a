/*
 * Turns commands and reports into four-byte messages and back, and moves the picture through a
 * memory file. Decoding is strict: the bytes a message does not use must be zero, so each encoder
 * fills them with zeros. The picture travels apart from the messages, as palette and then pixels,
 * and its reader accepts only the exact size that MakePictureFile sets.
 */
#include "platform/displays/window_protocol.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace barchart::platform::window_protocol {
namespace {

// Writes or reads all of bytes at offset; false where the file ends or
// fails first.
template <typename Call, typename Pointer>
bool WholeAt(Call call, int fd, Pointer data, std::size_t size, off_t offset) {
  std::size_t done = 0;
  while (done < size) {
    // The offset is passed with each call, so the file position, which descriptors inherited
    // through a fork share, is neither used nor moved. After a short transfer, both data and
    // offset advance by done.
    const ssize_t got = call(fd, data + done, size - done, offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

Message Encode(Command command) { return {static_cast<std::uint8_t>(command), 0, 0, 0}; }

Message Encode(const ReportMessage& report) {
  // A key left in a report of another kind is dropped here, since DecodeReport refuses such a
  // report with nonzero key bytes.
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
  // Reached by any byte that is no enumerator, such as 0 or 3.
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
  // A new memory file is empty; this gives it its full length, zero-filled, which ReadPicture's
  // size check needs.
  if (ftruncate(fd, static_cast<off_t>(kPictureBytes)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool WritePicture(int fd, const Framebuffer& picture, const Palette& palette) {
  std::array<std::uint8_t, kPaletteBytes> colours{};
  // Three bytes per colour, so colour 5 takes bytes 15 to 17.
  for (std::size_t i = 0; i < palette.size(); ++i) {
    colours[i * 3] = palette[i].r;
    colours[i * 3 + 1] = palette[i].g;
    colours[i * 3 + 2] = palette[i].b;
  }
  return WholeAt(pwrite, fd, colours.data(), colours.size(), 0) &&
         WholeAt(pwrite, fd, picture.Data(), kPictureBytes - kPaletteBytes, static_cast<off_t>(kPaletteBytes));
}

bool ReadPicture(int fd, std::span<std::uint8_t, kPictureBytes> out) {
  struct stat file {};
  if (fstat(fd, &file) != 0 || file.st_size != static_cast<off_t>(kPictureBytes)) return false;
  if (!WholeAt(pread, fd, out.data(), out.size(), 0)) return false;
  // Only the pixels are checked, as each must index the palette; palette bytes may hold any value.
  // By now out is overwritten, even when the result is false.
  for (std::size_t i = kPaletteBytes; i < out.size(); ++i)
    if (out[i] >= kColours) return false;
  return true;
}

}  // namespace barchart::platform::window_protocol
