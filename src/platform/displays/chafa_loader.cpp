#include "platform/displays/chafa_loader.h"

#include <dlfcn.h>

#include <optional>

namespace barchart::platform {
namespace {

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
  static const std::optional<Chafa> chafa = Load();
  return chafa ? &*chafa : nullptr;
}

}  // namespace barchart::platform
