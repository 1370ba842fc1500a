/*
 * Compresses a buffer with zlib found at run time: the first call opens the library and looks up
 * two functions, and later calls reuse that outcome, even a failed one.
 */
#include "platform/displays/zlib_loader.h"

#include <dlfcn.h>
#include <zlib.h>

namespace barchart::platform {
namespace {

struct Zlib {
  // decltype only takes the type from zlib.h, so nothing here needs linking against zlib.
  decltype(&::compress2) compress2 = nullptr;
  decltype(&::compressBound) compressBound = nullptr;

  Zlib() {
    void* library = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return;
    compress2 = reinterpret_cast<decltype(&::compress2)>(dlsym(library, "compress2"));
    compressBound = reinterpret_cast<decltype(&::compressBound)>(dlsym(library, "compressBound"));
  }
  bool Loaded() const { return compress2 != nullptr && compressBound != nullptr; }
};

}  // namespace

bool ZlibCompress(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out) {
  static const Zlib zlib;
  if (!zlib.Loaded()) return false;
  // Goes in as the room in out, the worst case for size bytes, and comes back from compress2 as
  // the length written, to which out is then cut.
  uLongf packed_size = zlib.compressBound(static_cast<uLong>(size));
  out.resize(packed_size);
  if (zlib.compress2(out.data(), &packed_size, data, static_cast<uLong>(size), Z_BEST_COMPRESSION) != Z_OK)
    return false;
  out.resize(packed_size);
  return true;
}

}  // namespace barchart::platform
