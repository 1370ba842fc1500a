// The order of displays as data: each entry says when it applies and how
// its display is made. The choice walks it from the top, a display that
// fails gives way to the next entry that applies, and the window's process
// is started early only where no entry before the window applies.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/console/input/key_sink.h"
#include "platform/displays/ordered_display.h"
#include "platform/graphics/display.h"

namespace barchart::platform {

class Console;

// What an entry is asked about.
struct DisplaySituation {
  Console* console = nullptr;
  std::string term;
  // The start-up answers, once settled.
  bool settled = false;
  std::optional<DeviceAttributes> attributes;
  // Whether the display takes over from one that could not show the picture.
  bool taking_over = false;
};

struct DisplayEntry {
  std::string_view name;
  bool (*applies)(const DisplaySituation& situation);
  // nullptr where it cannot be had after all (the next entry is tried).
  std::unique_ptr<Display> (*make)(const DisplaySituation& situation);
  // Whether it is asked only once the start-up answers are in.
  bool needs_answers = false;
  // Whether it is the desktop window, whose process may start early.
  bool window = false;
};

// The display of the first entry from `from` on that applies and is made,
// with the rest of the order after it; none where no entry gives one.
OrderedDisplay::Link DisplayFrom(std::span<const DisplayEntry> order, std::size_t from,
                                 const std::shared_ptr<DisplaySituation>& situation);

// Whether the window comes first of the entries that apply.
bool WindowFirst(std::span<const DisplayEntry> order, const DisplaySituation& situation);

}  // namespace barchart::platform
