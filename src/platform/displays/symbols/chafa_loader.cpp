#include "platform/displays/symbols/chafa_loader.h"

#include <dlfcn.h>
#include <sys/mman.h>

#include <cstddef>
#include <optional>

namespace barchart::platform {
namespace {

// What libchafa 1.12 takes, measured as growth of the mapped address space,
// with a margin of a quarter or more:
// loading it maps about 2.2 MiB; a drawing takes at most about 400 KiB and
// 515 bytes a cell above what it had (its work pixels, 8 x 8 a cell in RGBA,
// twice): 1.4 MiB for 80 x 24 cells, 39 MiB for 320 x 240.
constexpr std::size_t kLoadRoom = std::size_t{3} << 20;
constexpr std::size_t kDrawRoom = std::size_t{1} << 20;
constexpr std::size_t kDrawRoomPerCell = 640;

// Whether that many more bytes of address space can be had: mapped and
// given back at once, nothing touched.
bool AddressSpaceFor(std::size_t bytes) {
  void* room = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (room == MAP_FAILED) return false;
  munmap(room, bytes);
  return true;
}

std::optional<Chafa> Load() {
  // glib comes with libchafa, as its dependency.
  void* library = dlopen("libchafa.so.0", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return std::nullopt;
  Chafa chafa;
#define BARCHART_CHAFA_RESOLVE(name)                                       \
  chafa.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name)); \
  if (chafa.name == nullptr) return std::nullopt;
  BARCHART_CHAFA_FUNCTIONS(BARCHART_CHAFA_RESOLVE)
#undef BARCHART_CHAFA_RESOLVE
  // Newer than the rest (1.10): without it the library's default is kept.
  const auto set_n_threads = reinterpret_cast<decltype(&::chafa_set_n_threads)>(dlsym(library, "chafa_set_n_threads"));
  if (set_n_threads != nullptr) set_n_threads(1);
  return chafa;
}

}  // namespace

const Chafa* LoadChafa() {
  static bool tried = false;
  static std::optional<Chafa> chafa;
  if (!tried && AddressSpaceFor(kLoadRoom)) {
    tried = true;
    chafa = Load();
  }
  return chafa ? &*chafa : nullptr;
}

bool ChafaRoomFor(TerminalSize grid) {
  if (grid.columns <= 0 || grid.rows <= 0) return false;
  const auto cells = static_cast<std::size_t>(grid.columns) * static_cast<std::size_t>(grid.rows);
  return AddressSpaceFor(kDrawRoom + cells * kDrawRoomPerCell);
}

}  // namespace barchart::platform
