// make_driver OUTPUT: writes the display driver file, holding the standard
// palette and the default font. The file appears whole or not at all: it is
// written beside OUTPUT under a temporary name and then renamed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/graphics/driver_file.h"

namespace {

int Fail(const std::string& what, const std::string& path, int error) {
  std::fprintf(stderr, "make_driver: %s %s: %s\n", what.c_str(), path.c_str(), std::strerror(error));
  return 1;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_driver OUTPUT\n");
    return 2;
  }
  const std::string output = argv[1];
  const auto bytes =
      barchart::platform::SerializeDriver(barchart::platform::kStandardPalette, barchart::platform::DefaultFont());

  std::string temp = output + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return Fail("cannot create a file beside", output, errno);
  if (!WriteAll(fd, bytes.data(), bytes.size()) || ::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return Fail("cannot write", temp, error);
  }
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return Fail("cannot write", temp, error);
  }
  if (::rename(temp.c_str(), output.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return Fail("cannot rename the new file to", output, error);
  }
  return 0;
}
