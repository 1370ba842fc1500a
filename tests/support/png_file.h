// Saving a framebuffer as a PNG file, for people to look at.
#pragma once

#include <string>

#include "platform/graphics/framebuffer.h"

namespace barchart::test {

// Writes the picture as an 8-bit paletted PNG. Gives false on failure.
bool WritePng(const std::string& path, const platform::Framebuffer& picture, const platform::Palette& palette);

}  // namespace barchart::test

// The name these helpers had before they joined the rest of the toolkit.
namespace barchart {
namespace testing = test;
}
