/*
 * Walks a table of displays from the top and gives the first that applies and can be made,
 * together with the means to resume the walk after it.
 */
#include "platform/displays/display_order.h"

#include <cassert>
#include <utility>

#include "platform/console/console.h"

namespace barchart::platform {

OrderedDisplay::Link DisplayFrom(std::span<const DisplayEntry> order, std::size_t from,
                                 const std::shared_ptr<DisplaySituation>& situation) {
  for (std::size_t i = from; i < order.size(); ++i) {
    const DisplayEntry& entry = order[i];
    // Waits once per situation: settled stays true even if no attributes came, so a resumed walk
    // does not wait again.
    if (entry.needs_answers && !situation->settled) {
      assert(situation->console != nullptr);
      situation->attributes = situation->console->AwaitAttributes();
      situation->settled = true;
    }
    if (!entry.applies(*situation)) continue;
    std::unique_ptr<Display> display = entry.make(*situation);
    if (display == nullptr) continue;
    // Failure at entry 1 resumes at 2. The span copies no entries, so the table must outlive this
    // link.
    return {std::move(display), [order, i, situation] {
              situation->taking_over = true;
              return DisplayFrom(order, i + 1, situation);
            }};
  }
  return {};
}

bool WindowFirst(std::span<const DisplayEntry> order, const DisplaySituation& situation) {
  for (const DisplayEntry& entry : order) {
    // Nothing is awaited here, so the caller settles the answers first.
    if (entry.applies(situation)) return entry.window;
  }
  return false;
}

}  // namespace barchart::platform
