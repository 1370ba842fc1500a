// zlib, loaded by the runs that compress a picture: other runs start
// without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace barchart::platform {

// The zlib stream of data at the best compression; false when zlib cannot
// be loaded or fails.
bool ZlibCompress(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out);

}  // namespace barchart::platform
