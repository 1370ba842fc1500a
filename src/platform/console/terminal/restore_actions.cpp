// The restore actions' table. Only the main flow registers and clears; a
// handler that interrupts it sees either no action at a place or one whose
// argument is already stored (the argument goes in before the action, and
// the action goes out first).
#include "platform/console/terminal/restore_actions.h"

#include <array>
#include <atomic>

namespace barchart::platform {
namespace {

struct Place {
  std::atomic<RestoreAction> action{nullptr};
  std::atomic<int> argument{0};
};
static_assert(std::atomic<RestoreAction>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "read by a signal handler");

std::array<Place, kMaxRestoreActions> g_places;

}  // namespace

int RegisterRestoreAction(RestoreAction action, int argument) {
  if (action == nullptr) return -1;
  for (std::size_t i = 0; i < g_places.size(); ++i) {
    Place& place = g_places[i];
    if (place.action.load() != nullptr) continue;
    place.argument.store(argument);
    place.action.store(action);
    return static_cast<int>(i);
  }
  return -1;
}

void ClearRestoreAction(int place) {
  if (place < 0 || static_cast<std::size_t>(place) >= g_places.size()) return;
  g_places[static_cast<std::size_t>(place)].action.store(nullptr);
}

void RunRestoreActions() {
  for (Place& place : g_places) {
    const RestoreAction action = place.action.load();
    if (action != nullptr) action(place.argument.load());
  }
}

}  // namespace barchart::platform
