// The PNG writer, its files read back by a decoder that shares nothing with
// it: Python's zlib and struct, strict about every field and checksum.
#include "platform/displays/pictures/png.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expected_chart.h"
#include "pty_harness.h"

namespace barchart::platform {
namespace {

// Reads every NAME.png in the folder given and compares it with NAME.want
// (width, height as 32-bit big-endian numbers, the 48 bytes of the palette,
// then one index a pixel). One line a file: "ok NAME" or "FAIL NAME: why".
constexpr const char* kChecker = R"(
import os, struct, sys, zlib

def check(png, want):
    w, h = struct.unpack('>II', want[:8])
    palette, indices = want[8:56], want[56:]
    assert png[:8] == b'\x89PNG\r\n\x1a\n', 'signature'
    at, types, idat = 8, [], b''
    while at < len(png):
        length, kind = struct.unpack('>I4s', png[at:at + 8])
        data = png[at + 8:at + 8 + length]
        crc, = struct.unpack('>I', png[at + 8 + length:at + 12 + length])
        assert len(data) == length, 'chunk cut short'
        assert zlib.crc32(kind + data) == crc, 'CRC of ' + kind.decode()
        types.append(kind.decode())
        if kind == b'IHDR':
            assert struct.unpack('>IIBBBBB', data) == (w, h, 4, 3, 0, 0, 0), 'IHDR %r' % (struct.unpack('>IIBBBBB', data),)
        elif kind == b'PLTE':
            assert data == palette, 'palette'
        elif kind == b'IDAT':
            idat += data
        at += 12 + length
    assert at == len(png), 'bytes after the end'
    assert types[0] == 'IHDR' and types[1] == 'PLTE' and types[-1] == 'IEND', 'chunks %r' % types
    assert set(types[2:-1]) == {'IDAT'}, 'chunks %r' % types
    d = zlib.decompressobj()
    raw = d.decompress(idat)
    assert d.eof and not d.unused_data, 'zlib stream not whole'
    stride = (w + 1) // 2
    assert len(raw) == h * (stride + 1), 'image data of %d bytes' % len(raw)
    prior = bytearray(stride)
    for y in range(h):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 1] if i else 0
            b = prior[i]
            c = prior[i - 1] if i else 0
            if kind == 1: line[i] = (line[i] + a) & 255
            elif kind == 2: line[i] = (line[i] + b) & 255
            elif kind == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
            else: assert kind == 0, 'filter type %d' % kind
        for x in range(w):
            got = line[x // 2] >> 4 if x % 2 == 0 else line[x // 2] & 15
            assert got == indices[y * w + x], 'pixel (%d, %d) is %d, not %d' % (x, y, got, indices[y * w + x])
        prior = line

folder = sys.argv[1]
for name in sorted(os.listdir(folder)):
    if not name.endswith('.png'): continue
    stem = name[:-4]
    try:
        check(open(os.path.join(folder, name), 'rb').read(), open(os.path.join(folder, stem + '.want'), 'rb').read())
        print('ok', stem)
    except Exception as e:
        print('FAIL', stem + ':', e)
)";

// A picture to be written and what must be read back from it. The name also serves as a file stem
// and as a line of the checker's answer, so each has to be unique and hold neither slash nor line
// break.
struct Picture {
  std::string name;
  int width;
  int height;
  // Indices stay within 0 to 15: a pixel gets four bits in the file, and the checker compares the
  // whole byte given here with those four bits.
  std::vector<std::uint8_t> pixels;  // one index a pixel, rows of width
  // The default lets a picture be built from its first four members alone; just the framebuffer
  // pictures pass a palette.
  Palette palette = kStandardPalette;
};

Picture Filled(std::string name, int width, int height, std::uint8_t colour) {
  return {std::move(name), width, height, std::vector<std::uint8_t>(std::size_t(width) * height, colour)};
}

// Pseudo-random colours: neighbours of every kind, no runs to speak of.
Picture Noise(std::string name, int width, int height) {
  Picture p{std::move(name), width, height, {}};
  // The start depends on the size alone, so a failing picture comes out the same on the next run.
  // For 3 x 5 it is 12345 + 93 + 5 = 12443.
  std::uint32_t seed = 12345u + static_cast<std::uint32_t>(width * 31 + height);
  for (int i = 0; i < width * height; ++i) {
    // Unsigned arithmetic wraps modulo 2^32 by definition, so no step here overflows in the sense
    // signed numbers would.
    seed = seed * 1103515245u + 12345u;
    // The top four bits, giving an index from 0 to 15. In a generator of this kind the low bits
    // repeat after a few steps and would make the regular patterns this picture is to avoid.
    p.pixels.push_back(static_cast<std::uint8_t>(seed >> 28));
  }
  return p;
}

// Copies the pixels, so the picture does not depend on the framebuffer afterwards.
Picture FromFramebuffer(std::string name, const Framebuffer& fb, const Palette& palette) {
  return {std::move(name), kScreenWidth, kScreenHeight,
          std::vector<std::uint8_t>(fb.Data(), fb.Data() + kScreenWidth * kScreenHeight), palette};
}

// Built anew for each compression. Nothing in it varies between calls, so both runs write the same
// pictures. A picture wider than 641 or taller than 480 needs a larger Reserve in the test below.
std::vector<Picture> Pictures() {
  std::vector<Picture> pictures;
  for (std::uint8_t colour : {0, 4, 15})
    pictures.push_back(Filled("one colour " + std::to_string(colour), 640, 480, colour));
  pictures.push_back(Filled("one pixel", 1, 1, 9));
  // Every colour beside every colour, in both halves of a byte.
  Picture pairs{"every pair of colours", 513, 2, {}};
  // Pixels 2k and 2k + 1 share a byte and hold the two base-16 digits of k, in this order in row 0
  // and swapped in row 1. For k = 37, pixels 74 and 75 are 2, 5 and then 5, 2. The 513th pixel has
  // k = 256, which the remainders bring back to 0, and leaves the last byte half used.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 513; ++x)
      pairs.pixels.push_back(static_cast<std::uint8_t>(x % 2 == y ? (x / 2) / 16 % 16 : (x / 2) % 16));
  pictures.push_back(pairs);
  // An odd width ends each row in a byte with one pixel; 641 pixels take 321 bytes.
  for (const auto& [w, h] : {std::pair{3, 5}, {7, 1}, {1, 9}, {639, 3}, {641, 2}})
    pictures.push_back(Noise("odd width " + std::to_string(w) + "x" + std::to_string(h), w, h));
  pictures.push_back(Noise("noise", 640, 480));
  const Framebuffer chart = test::ExpectedChart({{40, 53}, {75, 100}});
  pictures.push_back(FromFramebuffer("worked example", chart, kStandardPalette));
  // The palette is the driver file's, whatever it holds.
  Palette greys;
  // From index 1 on, the three channels of a colour differ, so swapped channels would show: index
  // 1 is 17, 16, 252. The largest values are 255, 240 and 255, so nothing is cut off by the casts.
  for (int i = 0; i < kColours; ++i) greys[i] = {std::uint8_t(i * 17), std::uint8_t(i * 16), std::uint8_t(255 - i * 3)};
  pictures.push_back(FromFramebuffer("worked example, another palette", chart, greys));
  return pictures;
}

// Returns void because ASSERT_TRUE needs it. A failure marks the test as failed and leaves this
// function only; the caller goes on.
void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  ASSERT_TRUE(out.good()) << path;
}

// Runs the script over the folder and returns what it printed. The script lies in the same folder,
// which does no harm as it reads only names ending in .png. The exit status is not looked at: a
// script that stops early prints too few lines, and the caller's comparison fails.
std::string RunChecker(const std::string& folder) {
  const std::string script = folder + "/check.py";
  WriteFile(script, reinterpret_cast<const std::uint8_t*>(kChecker), std::char_traits<char>::length(kChecker));
  // Error output joins the answer, so a Python traceback ends up in the test's failure message.
  std::FILE* pipe = popen(("python3 '" + script + "' '" + folder + "' 2>&1").c_str(), "r");
  // The empty answer cannot pass for success, since the caller expects a line for each file.
  if (pipe == nullptr) return "";
  std::string out;
  char buffer[4096];
  // Read to the end before pclose, so that the script can finish writing. Only the n bytes just
  // read are appended, as the last piece is usually short.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST(PngWriter, FilesReadBackByAnIndependentDecoderAsThePictureAndPalette) {
  if (std::system("command -v python3 > /dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
  test::TempDir folder;
  std::set<std::string> expected;
  std::size_t worked_example = 0, worked_example_stored = 0;
  for (const PngCompression compression : {PngCompression::kBest, PngCompression::kStored}) {
    PngWriter writer(compression);
    // The largest width and the largest height among the pictures, though no one picture has both.
    // One writer then serves them all, so anything left over from one picture would spoil the
    // next.
    ASSERT_TRUE(writer.Reserve(641, 480));
    for (const Picture& p : Pictures()) {
      const std::string name = p.name + (compression == PngCompression::kStored ? ", stored" : "");
      const auto png = writer.Write({p.pixels.data(), p.width, p.height, std::size_t(p.width)}, p.palette);
      ASSERT_FALSE(png.empty()) << name;
      // Compares the bare name, without the suffix for stored files, and in full, so the chart
      // with another palette is not measured.
      if (p.name == "worked example")
        (compression == PngCompression::kStored ? worked_example_stored : worked_example) = png.size();
      WriteFile(folder.File(name + ".png"), png.data(), png.size());
      std::vector<std::uint8_t> want;
      // Highest byte first, as the checker unpacks it: 640 becomes 0, 0, 2, 128.
      for (const int v : {p.width, p.height})
        for (int shift = 24; shift >= 0; shift -= 8) want.push_back(static_cast<std::uint8_t>(v >> shift));
      for (const Rgb& c : p.palette) want.insert(want.end(), {c.r, c.g, c.b});
      want.insert(want.end(), p.pixels.begin(), p.pixels.end());
      WriteFile(folder.File(name + ".want"), want.data(), want.size());
      expected.insert("ok " + name);
    }
  }
  std::set<std::string> got;
  const std::string out = RunChecker(folder.path());
  for (std::size_t at = 0; at < out.size();) {
    // Without a final line break find gives npos, and min turns that into the end of the text, so
    // the last line is still taken.
    const std::size_t end = std::min(out.find('\n', at), out.size());
    got.insert(out.substr(at, end - at));
    at = end + 1;
  }
  // Equal sets mean that each file was read and found right: a missing file lacks its line, and a
  // FAIL or traceback line is one too many.
  EXPECT_EQ(got, expected) << out;

  // Compressed, the chart is a few hundred bytes; stored, every pixel is there
  // in more than one block.
  std::printf("worked example: PNG of %zu bytes, %zu stored\n", worked_example, worked_example_stored);
  EXPECT_LT(worked_example, 1000u);
  // A row is 320 bytes of pixels and one filter byte, so the raw data alone is 480 x 321 = 154080
  // bytes. A stored deflate block holds at most 65535, hence at least three blocks.
  EXPECT_GT(worked_example_stored, 480u * 321u);
}

TEST(PngWriter, RefusesAPictureLargerThanReserved) {
  PngWriter writer;
  ASSERT_TRUE(writer.Reserve(64, 48));
  // Large enough for either oversized picture, so even a writer that failed to refuse would read
  // within the vector.
  const std::vector<std::uint8_t> pixels(std::size_t(65) * 49, 1);
  // Exactly the reserved size is still accepted; the next two exceed it by one pixel, first in
  // width, then in height.
  EXPECT_FALSE(writer.Write({pixels.data(), 64, 48, 64}, kStandardPalette).empty());
  EXPECT_TRUE(writer.Write({pixels.data(), 65, 48, 65}, kStandardPalette).empty());
  EXPECT_TRUE(writer.Write({pixels.data(), 64, 49, 64}, kStandardPalette).empty());
}

}  // namespace
}  // namespace barchart::platform
