// libchafa, the system's symbol-art library, loaded by the runs that draw
// text symbols with it: other runs start without it. Declared by its own
// header (and glib's, for the string it hands back).
#pragma once

#include <chafa.h>

#include "platform/console/terminal/terminal_writer.h"

namespace barchart::platform {

// The entry points the text symbols use.
struct Chafa {
#define BARCHART_CHAFA_FUNCTIONS(X)                \
  X(chafa_symbol_map_new)                          \
  X(chafa_symbol_map_add_by_tags)                  \
  X(chafa_symbol_map_unref)                        \
  X(chafa_canvas_config_new)                       \
  X(chafa_canvas_config_set_geometry)              \
  X(chafa_canvas_config_set_canvas_mode)           \
  X(chafa_canvas_config_set_symbol_map)            \
  X(chafa_canvas_config_set_preprocessing_enabled) \
  X(chafa_canvas_config_set_optimizations)         \
  X(chafa_canvas_config_unref)                     \
  X(chafa_canvas_new)                              \
  X(chafa_canvas_draw_all_pixels)                  \
  X(chafa_canvas_print)                            \
  X(chafa_canvas_unref)                            \
  X(g_string_free)
// NOLINTNEXTLINE(bugprone-macro-parentheses): name is a declarator
#define BARCHART_CHAFA_POINTER(name) decltype(&::name) name = nullptr;
  BARCHART_CHAFA_FUNCTIONS(BARCHART_CHAFA_POINTER)
#undef BARCHART_CHAFA_POINTER
};

// Loads libchafa, once, with one thread for its work (the run has its own
// signal handling); nullptr when it cannot be loaded or lacks an entry point,
// or while the address space has no room for what loading it maps.
const Chafa* LoadChafa();

// Whether the address space has room now for what libchafa takes while it
// draws a grid of that many cells. glib ends the process when memory runs
// out inside it, so it is never called without.
bool ChafaRoomFor(TerminalSize grid);

}  // namespace barchart::platform
