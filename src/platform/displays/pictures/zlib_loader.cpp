#include "platform/displays/pictures/zlib_loader.h"

#include <dlfcn.h>
#include <zlib.h>

#include <limits>
#include <new>

namespace barchart::platform {
namespace {

// The window and hash sizes of zlib's defaults; about 256 KiB of memory.
constexpr int kWindowBits = 15;
constexpr int kMemoryLevel = 8;
// What one call of deflate can take and give.
constexpr std::size_t kMaxSize = std::numeric_limits<uInt>::max();

struct Zlib {
  decltype(&::deflateInit2_) deflateInit2_ = nullptr;
  decltype(&::deflateReset) deflateReset = nullptr;
  decltype(&::deflate) deflate = nullptr;
  decltype(&::deflateEnd) deflateEnd = nullptr;

  Zlib() {
    void* library = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return;
    Load(library, "deflateInit2_", deflateInit2_);
    Load(library, "deflateReset", deflateReset);
    Load(library, "deflate", deflate);
    Load(library, "deflateEnd", deflateEnd);
  }
  bool Loaded() const {
    return deflateInit2_ != nullptr && deflateReset != nullptr && deflate != nullptr && deflateEnd != nullptr;
  }

 private:
  template <typename Function>
  static void Load(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
  }
};

// Loaded on first use, once.
const Zlib& TheZlib() {
  static const Zlib zlib;
  return zlib;
}

}  // namespace

struct Deflater::Stream {
  z_stream z{};
};

Deflater::~Deflater() {
  if (stream_ == nullptr) return;
  TheZlib().deflateEnd(&stream_->z);
  delete stream_;
}

bool Deflater::Reserve() {
  if (stream_ != nullptr) return true;
  const Zlib& zlib = TheZlib();
  if (!zlib.Loaded()) return false;
  auto* stream = new (std::nothrow) Stream;
  if (stream == nullptr) return false;
  // Filtered: the rows of an indexed picture are mostly long runs and
  // repeats of the row above, for which it finds slightly shorter codes.
  if (zlib.deflateInit2_(&stream->z, Z_BEST_COMPRESSION, Z_DEFLATED, kWindowBits, kMemoryLevel, Z_FILTERED,
                         ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) != Z_OK) {
    delete stream;
    return false;
  }
  stream_ = stream;
  return true;
}

std::size_t Deflater::Compress(const std::uint8_t* data, std::size_t size, std::uint8_t* out, std::size_t capacity) {
  if (stream_ == nullptr || size > kMaxSize || capacity > kMaxSize) return 0;
  const Zlib& zlib = TheZlib();
  z_stream& z = stream_->z;
  if (zlib.deflateReset(&z) != Z_OK) return 0;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out;
  z.avail_out = static_cast<uInt>(capacity);
  if (zlib.deflate(&z, Z_FINISH) != Z_STREAM_END) return 0;
  // What the library says it wrote, checked against what it was given.
  if (z.avail_out > capacity || z.total_out != capacity - z.avail_out) return 0;
  return static_cast<std::size_t>(z.total_out);
}

}  // namespace barchart::platform
