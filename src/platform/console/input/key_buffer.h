// The keyboard buffer: a ring of keys decoded but not yet taken, and how
// much the console may read from the terminal into it at a time.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "platform/console/input/key.h"
#include "platform/console/input/key_decoder.h"

namespace barchart::platform {

class KeyBuffer {
 public:
  static constexpr std::size_t kCapacity = 4096;
  // A nearly full buffer takes more only in batches of this many bytes, so
  // that a long paste costs one read per batch rather than one per key;
  // what does not fit waits in the terminal.
  static constexpr std::size_t kReadBatch = 1024;

  // A key is dropped only when the buffer is full, which the reads are sized
  // never to reach.
  void Put(Key key);
  std::optional<Key> Take();
  void Clear() { head_ = count_ = 0; }
  bool Empty() const { return count_ == 0; }

  // How many bytes may be read from the terminal now (0: none): each byte
  // yields at most one key, and the decoder may hold some back.
  std::size_t ReadRoom() const;

 private:
  std::array<Key, kCapacity> keys_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

}  // namespace barchart::platform
