/*
 * Holds the ring as head and count, so full and empty differ without a spare slot.
 */
#include "platform/console/input/key_buffer.h"

namespace barchart::platform {

void KeyBuffer::Put(Key key) {
  if (count_ == kCapacity) return;
  keys_[(head_ + count_) % kCapacity] = key;
  ++count_;
}

std::optional<Key> KeyBuffer::Take() {
  if (count_ == 0) return std::nullopt;
  const Key key = keys_[head_];
  head_ = (head_ + 1) % kCapacity;
  --count_;
  return key;
}

std::size_t KeyBuffer::ReadRoom() const {
  const std::size_t room = kCapacity - count_;
  // With 3073 keys held, room is 1023, under a batch: no reading until keys are taken.
  if (room <= KeyDecoder::kMaxHeld || (count_ != 0 && room < kReadBatch)) return 0;
  return room - KeyDecoder::kMaxHeld;
}

}  // namespace barchart::platform
