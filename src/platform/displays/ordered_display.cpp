#include "platform/displays/ordered_display.h"

#include <cassert>
#include <new>
#include <string>
#include <utility>

namespace barchart::platform {
namespace {

// A chart's labels are a few and short; room for them is taken with the
// display's own.
constexpr std::size_t kReservedTexts = 16;

}  // namespace

OrderedDisplay::OrderedDisplay(Link first) : current_(std::move(first.display)), next_(std::move(first.next)) {
  assert(current_ != nullptr);
}

bool OrderedDisplay::Reserve() {
  try {
    texts_.reserve(kReservedTexts);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return current_->Reserve();
}

void OrderedDisplay::Open() {
  texts_.clear();
  current_->Open();
}

bool OrderedDisplay::Show(const Framebuffer& picture, const Palette& palette) {
  while (!current_->Show(picture, palette))
    if (!GiveWay()) return false;
  return true;
}

void OrderedDisplay::Close() { current_->Close(); }

void OrderedDisplay::Text(int x, int y, std::string_view text, std::uint8_t colour) {
  current_->Text(x, y, text, colour);
  // Within the room taken nothing is allocated; a text that finds no memory
  // is lost only to a display that takes over.
  try {
    texts_.push_back(PictureText{x, y, std::string(text.substr(0, kMaxTextLength)), colour});
  } catch (const std::bad_alloc&) {
  }
}

int OrderedDisplay::EventFd() const {
  const WindowDisplay* window = Keyed();
  return window != nullptr ? window->EventFd() : -1;
}

void OrderedDisplay::PumpEvents(KeySink& sink) {
  if (WindowDisplay* window = Keyed()) window->PumpEvents(sink);
}

// The next display in the order takes the failed one's place: the failed
// one closed (its screen given back), the next one opened as graphics opens,
// with its buffers (a std::bad_alloc where they cannot be had) and the texts.
bool OrderedDisplay::GiveWay() {
  Link next = next_ ? std::exchange(next_, nullptr)() : Link{};
  if (next.display == nullptr) return false;
  current_->Close();
  current_ = std::move(next.display);
  next_ = std::move(next.next);
  if (!current_->Reserve()) throw std::bad_alloc();
  current_->Open();
  for (const PictureText& text : texts_) current_->Text(text.x, text.y, text.text, text.colour);
  return true;
}

}  // namespace barchart::platform
