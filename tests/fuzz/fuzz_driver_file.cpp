// Fuzzes the driver file check: any bytes are either rejected, or give a
// palette and font that survive being written out and read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/graphics/driver_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parsed = barchart::platform::ParseDriver({data, size});
  if (parsed) {
    const auto again =
        barchart::platform::ParseDriver(barchart::platform::SerializeDriver(parsed->palette, parsed->font));
    if (!again || again->palette != parsed->palette || again->font != parsed->font) std::abort();
  }
  return 0;
}
