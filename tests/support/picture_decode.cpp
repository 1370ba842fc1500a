/*
 * Turns captured terminal output back into pictures that can be compared pixel by pixel. A
 * splitter separates plain text from the Esc _ and Esc P strings; the Kitty decoder joins chunks,
 * undoes base64, zlib and PNG, and a replay of its commands works out which placements remain.
 * Sixel bodies go through a decoder of their own. The decoders are strict: at the first fault they
 * put a message in the result's error field and return what they have so far, so callers check
 * error before using the pixels.
 */
#include "picture_decode.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>

namespace barchart::test {
namespace {

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Appends to out and wants whole groups of four with no line breaks. On failure the bytes of
// earlier groups stay in out; empty input succeeds and adds nothing.
bool DecodeBase64(std::string_view in, std::vector<std::uint8_t>& out) {
  if (in.size() % 4 != 0) return false;
  for (std::size_t i = 0; i < in.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      if (in[i + k] == '=') {
        // Padding may stand only in the last two places of the last group, and nothing but padding
        // may follow it.
        if (i + 4 != in.size() || k < 2) return false;
        v[k] = 0;
        ++pad;
      } else {
        if (pad > 0) return false;
        v[k] = Base64Value(in[i + k]);
        if (v[k] < 0) return false;
      }
    }
    // Four 6-bit values make 24 bits, and each pad drops one byte: "QUI=" is 16, 20, 8, 0, which
    // gives 0x414200 and so the two bytes 0x41 and 0x42.
    const std::uint32_t w =
        (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) | (std::uint32_t(v[2]) << 6) | std::uint32_t(v[3]);
    out.push_back(std::uint8_t(w >> 16));
    if (pad < 2) out.push_back(std::uint8_t(w >> 8));
    if (pad < 1) out.push_back(std::uint8_t(w));
  }
  return true;
}

// Appends the unpacked bytes to out, a bufferful at a time. Only reaching the end of the zlib
// stream counts as success, so truncated input returns false although out may already hold part of
// the data.
bool Inflate(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  std::uint8_t buffer[65536];
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
    if (status == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  return status == Z_STREAM_END;
}

// Splits "a=T,f=100" into a -> T and f -> 100. An item without '=' is skipped, and a repeated key
// keeps its last value.
std::map<std::string, std::string> ParseKeys(std::string_view control) {
  std::map<std::string, std::string> keys;
  std::size_t pos = 0;
  while (pos < control.size()) {
    std::size_t end = control.find(',', pos);
    if (end == std::string_view::npos) end = control.size();
    const std::string_view item = control.substr(pos, end - pos);
    const std::size_t eq = item.find('=');
    if (eq != std::string_view::npos) keys[std::string(item.substr(0, eq))] = std::string(item.substr(eq + 1));
    pos = end + 1;
  }
  return keys;
}

// Reads big-endian, the byte order of PNG numbers; the caller makes sure four bytes are there.
std::uint32_t GetU32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The PNG predictor: picks whichever of left (a), above (b) and upper left (c) is nearest to a + b
// - c. Ties must go to a, then b, or rows decode wrongly. With 10, 20 and 15 the estimate is 15,
// so c is returned.
int Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

}  // namespace

// Splits a complete capture in one go. A string still open at the end is reported last, with
// unterminated set.
SplitStream SplitTerminalStrings(std::string_view bytes) {
  SplitStream out;
  TerminalStringSplitter splitter;
  std::vector<std::string> strings;
  splitter.Split(bytes, out.text, strings);
  // A string without its introducer and, where it has one, its ST.
  auto body = [](std::string_view whole, std::size_t st) {
    // The byte after Esc tells the kind ('_' or 'P'); st is the number of terminator bytes to cut,
    // 2 for a finished string and 0 for an open one.
    return TerminalString{whole[1], std::string(whole.substr(2, whole.size() - 2 - st))};
  };
  for (const std::string& whole : strings) out.strings.push_back(body(whole, 2));
  out.unterminated = !splitter.Open().empty();
  if (out.unterminated) out.strings.push_back(body(splitter.Open(), 0));
  // Must follow the reading of the open string, because End() discards it; it also gives a lone
  // trailing Esc back to the text.
  splitter.End(out.text);
  return out;
}

// The state lasts between calls, so a piece may break off anywhere, even between an Esc and the
// byte after it. Finished strings are handed out whole, introducer and ST included; other escape
// sequences pass into text unchanged.
void TerminalStringSplitter::Split(std::string_view piece, std::string& text, std::vector<std::string>& strings) {
  for (std::size_t i = 0; i < piece.size(); ++i) {
    const char c = piece[i];
    switch (state_) {
      case State::kText:
        if (c == '\x1b')
          state_ = State::kEsc;
        else
          text += c;
        break;
      case State::kEsc:
        if (c == '_' || c == 'P') {
          open_ = {'\x1b', c};
          state_ = State::kString;
        } else if (c == '\x1b') {
          text += c;  // the Esc before; this one may begin a string
        } else {
          text += '\x1b';
          text += c;
          state_ = State::kText;
        }
        break;
      case State::kString: {
        // Up to the next Esc at once: a picture string runs long.
        const std::size_t esc = piece.find('\x1b', i);
        const std::size_t end = esc == std::string_view::npos ? piece.size() : esc + 1;
        open_.append(piece.substr(i, end - i));
        // The loop's own increment then lands on the first byte not yet taken.
        i = end - 1;
        if (esc != std::string_view::npos) state_ = State::kStringEsc;
        break;
      }
      // Only a backslash after Esc ends the string. A further Esc keeps waiting for one, and
      // anything else was part of the contents.
      case State::kStringEsc:
        open_ += c;
        if (c == '\\') {
          strings.push_back(std::move(open_));
          // A moved-from string has no set value; clearing it makes an empty open_ mean that no
          // string is pending.
          open_.clear();
          state_ = State::kText;
        } else if (c != '\x1b') {
          state_ = State::kString;
        }
        break;
    }
  }
}

// Ends the input and makes the splitter ready for a new one. A held-back Esc goes to text, while
// an unfinished string is dropped.
void TerminalStringSplitter::End(std::string& text) {
  if (state_ == State::kEsc) text += '\x1b';
  state_ = State::kText;
  open_.clear();
}

// Walks the chunks first, then checks the header, inflates the joined data and undoes the row
// filters. Whatever the colour type, the pixels come out as 8-bit RGB triples.
PngImage DecodePng(const std::vector<std::uint8_t>& file) {
  PngImage png;
  png.file_size = file.size();
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (file.size() < 8 || !std::equal(kSignature, kSignature + 8, file.begin())) {
    png.error = "no PNG signature";
    return png;
  }
  std::vector<std::uint8_t> packed;
  std::size_t at = 8;
  bool ended = false;
  while (!ended) {
    // Twelve bytes are the least a chunk takes: length, type and CRC of four each. A file without
    // IEND also ends up here, once its chunks run out.
    if (file.size() - at < 12) {
      png.error = "file cut short";
      return png;
    }
    const std::uint32_t length = GetU32(&file[at]);
    // Comparing with what is left, instead of adding length to at, cannot overflow and keeps at
    // within the file.
    if (length > file.size() - at - 12) {
      png.error = "chunk longer than the file";
      return png;
    }
    const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
    const std::uint8_t* data = &file[at + 8];
    // The CRC covers the type and the data but not the length field, hence length + 4.
    const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, &file[at + 4], length + 4));
    if (crc != GetU32(data + length)) {
      png.error = "bad CRC in " + type;
      return png;
    }
    png.chunks.push_back(type);
    if (type == "IHDR") {
      if (length != 13) {
        png.error = "IHDR of " + std::to_string(length) + " bytes";
        return png;
      }
      // A size of 2^31 or more turns negative here and is refused by the check on width and height
      // below.
      png.width = static_cast<int>(GetU32(data));
      png.height = static_cast<int>(GetU32(data + 4));
      png.bit_depth = data[8];
      png.colour_type = data[9];
      png.interlace = data[12];
      if (data[10] != 0 || data[11] != 0) {
        png.error = "unknown compression or filter method";
        return png;
      }
    } else if (type == "PLTE") {
      if (length % 3 != 0) {
        png.error = "PLTE not whole colours";
        return png;
      }
      for (std::uint32_t i = 0; i < length; i += 3) png.palette.push_back({data[i], data[i + 1], data[i + 2]});
    } else if (type == "IDAT") {
      // One zlib stream may run across several IDAT chunks, so they are joined before inflating.
      packed.insert(packed.end(), data, data + length);
    } else if (type == "IEND") {
      ended = true;
    }
    at += 12 + length;
  }
  if (at != file.size()) {
    png.error = "bytes after IEND";
    return png;
  }
  // The list cannot be empty: the loop is left normally only after IEND was added to it.
  if (png.chunks.front() != "IHDR") {
    png.error = "IHDR not first";
    return png;
  }
  const bool paletted = png.colour_type == 3;
  // Zero channels marks a colour type that is refused, such as greyscale or one with alpha.
  const int channels = paletted ? 1 : png.colour_type == 2 ? 3 : 0;
  const bool depth_ok = paletted
                            ? (png.bit_depth == 1 || png.bit_depth == 2 || png.bit_depth == 4 || png.bit_depth == 8)
                            : png.bit_depth == 8;
  if (channels == 0 || !depth_ok || png.interlace != 0 || png.width <= 0 || png.height <= 0 || png.width > 100000 ||
      png.height > 100000) {
    png.error = "a kind of PNG not read here";
    return png;
  }
  std::vector<std::uint8_t> raw;
  if (!Inflate(packed, raw)) {
    png.error = "bad zlib data";
    return png;
  }
  // Rows are padded to whole bytes: 10 pixels of 2 bits are 20 bits, so a stride of 3. The filters
  // look back step bytes, one whole pixel but at least 1: 3 for RGB, 1 for a palette.
  const std::size_t bits = std::size_t(png.width) * png.bit_depth * channels;
  const std::size_t stride = (bits + 7) / 8;
  const std::size_t step = std::max<std::size_t>(1, std::size_t(png.bit_depth) * channels / 8);
  // Each row has a filter byte in front. This exact match is what lets the loops below index raw
  // without further checks.
  if (raw.size() != (stride + 1) * png.height) {
    png.error = "image data of " + std::to_string(raw.size()) + " bytes";
    return png;
  }
  // The filters take the row above the first one as all zeros.
  std::vector<std::uint8_t> prior(stride, 0), row(stride);
  png.rgb.reserve(std::size_t(png.width) * png.height * 3);
  for (int y = 0; y < png.height; ++y) {
    const std::uint8_t* in = &raw[y * (stride + 1)];
    const int filter = in[0];
    for (std::size_t i = 0; i < stride; ++i) {
      // The neighbours are already decoded bytes, so a row must be worked from left to right and
      // prior replaced only after it is done.
      const int a = i >= step ? row[i - step] : 0, b = prior[i], c = i >= step ? prior[i - step] : 0;
      int v = in[1 + i];
      switch (filter) {
        case 0: break;
        case 1: v += a; break;
        case 2: v += b; break;
        case 3: v += (a + b) / 2; break;
        case 4: v += Paeth(a, b, c); break;
        default: png.error = "filter type " + std::to_string(filter); return png;
      }
      // Filter sums wrap modulo 256: 200 + 100 is stored as 44.
      row[i] = static_cast<std::uint8_t>(v);
    }
    for (int x = 0; x < png.width; ++x) {
      if (!paletted) {
        png.rgb.insert(png.rgb.end(), &row[std::size_t(x) * 3], &row[std::size_t(x) * 3] + 3);
        continue;
      }
      const std::size_t bit = std::size_t(x) * png.bit_depth;
      // The leftmost pixel sits in the highest bits. At depth 2, x = 5 starts at bit 10, so byte 1
      // is shifted right by 4 and masked with 3.
      const int index = (row[bit / 8] >> (8 - png.bit_depth - bit % 8)) & ((1 << png.bit_depth) - 1);
      // Also catches a paletted file without PLTE, where even index 0 is out of range.
      if (index >= static_cast<int>(png.palette.size())) {
        png.error = "index " + std::to_string(index) + " outside the palette";
        return png;
      }
      png.rgb.push_back(png.palette[index].r);
      png.rgb.push_back(png.palette[index].g);
      png.rgb.push_back(png.palette[index].b);
    }
    prior = row;
  }
  return png;
}

// Collects graphics strings (kind '_', body starting with 'G') into commands. While a chunked
// transmission is open, each further one counts as its next chunk: only its m key and data are
// used, and the command keeps the keys of the first.
std::vector<KittyCommand> DecodeKitty(const std::vector<TerminalString>& strings) {
  std::vector<KittyCommand> commands;
  bool open = false;  // a chunked transmission is going on
  std::string payload;
  // Decodes the joined payload in the reverse order of its packing: base64, then zlib for o=z,
  // then PNG for f=100, after which data holds RGB pixels. PNG decoding is skipped if an earlier
  // step failed.
  auto finish = [&] {
    KittyCommand& c = commands.back();
    if (!DecodeBase64(payload, c.data)) {
      c.error = "bad base64";
    } else if (c.Key("o") == "z") {
      std::vector<std::uint8_t> inflated;
      if (!Inflate(c.data, inflated)) c.error = "bad zlib data";
      c.data = std::move(inflated);
    }
    if (c.error.empty() && c.Key("f") == "100") {
      c.png = DecodePng(c.data);
      c.error = c.png.error;
      c.data = c.png.rgb;
    }
    payload.clear();
    open = false;
  };
  for (const TerminalString& s : strings) {
    if (s.kind != '_' || s.body.empty() || s.body[0] != 'G') continue;
    const std::string_view body = std::string_view(s.body).substr(1);
    const std::size_t semi = body.find(';');
    const std::string_view control = body.substr(0, semi);
    const std::string_view data = semi == std::string_view::npos ? std::string_view() : body.substr(semi + 1);
    const auto keys = ParseKeys(control);
    if (!open) {
      commands.push_back(KittyCommand{keys, {}, {}, {}, {}});
    }
    // Sizes are counted in base64 characters, before decoding.
    commands.back().chunk_sizes.push_back(data.size());
    payload += data;
    auto m = keys.find("m");
    if (m != keys.end() && m->second == "1") {
      open = true;
    } else {
      finish();
    }
  }
  if (open) {
    finish();
    // Set after finish(), so it replaces any error that decoding the partial payload gave.
    commands.back().error = "last chunk missing";
  }
  return commands;
}

namespace {

struct KittyImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

// A missing key and a value that is not a number both give 0, which Place() takes as "not set" for
// w and h.
int KeyNumber(const KittyCommand& c, const std::string& name) {
  const std::string v = c.Key(name);
  return v.empty() ? 0 : std::atoi(v.c_str());
}

// The part of the image the command's source rectangle shows.
KittyPlacement Place(const KittyCommand& c, const std::map<std::string, KittyImage>& images) {
  KittyPlacement p{c.Key("i"), c.Key("p"), 0, 0, {}, {}};
  const auto found = images.find(p.image_id);
  // The caller still records this placement, so an unknown image shows up as an entry with an
  // error and no pixels.
  if (found == images.end()) {
    p.error = "no image " + p.image_id;
    return p;
  }
  const KittyImage& image = found->second;
  const int x = std::clamp(KeyNumber(c, "x"), 0, image.width), y = std::clamp(KeyNumber(c, "y"), 0, image.height);
  const int w = KeyNumber(c, "w"), h = KeyNumber(c, "h");
  // A width of 0 means up to the edge, and a larger one is cut there: in an image 320 wide, x=300
  // with w=50 shows 20 columns.
  p.width = w > 0 ? std::min(w, image.width - x) : image.width - x;
  p.height = h > 0 ? std::min(h, image.height - y) : image.height - y;
  for (int row = y; row < y + p.height; ++row) {
    const auto from = image.rgb.begin() + (static_cast<std::ptrdiff_t>(row) * image.width + x) * 3;
    p.rgb.insert(p.rgb.end(), from, from + static_cast<std::ptrdiff_t>(p.width) * 3);
  }
  return p;
}

// Without d, all placements go. With i, those of one image go, or just one of them if p is given
// too; other values of d remove nothing. Stored images are not touched.
void Delete(const KittyCommand& c, std::vector<KittyPlacement>& placements) {
  const std::string what = c.Key("d").empty() ? "a" : c.Key("d");
  std::erase_if(placements, [&](const KittyPlacement& p) {
    if (what == "a" || what == "A") return true;
    if (what != "i" && what != "I") return false;
    return p.image_id == c.Key("i") && (c.Key("p").empty() || p.placement_id == c.Key("p"));
  });
}

}  // namespace

// Replays the commands in order and returns the placements left at the end. Action t, the default,
// only stores an image, p shows a stored one and T does both.
std::vector<KittyPlacement> KittyPlacements(const std::vector<KittyCommand>& commands) {
  std::map<std::string, KittyImage> images;
  std::vector<KittyPlacement> placements;
  for (const KittyCommand& c : commands) {
    const std::string action = c.Key("a").empty() ? "t" : c.Key("a");
    if (action == "d") {
      Delete(c, placements);
      continue;
    }
    if (action == "t" || action == "T") {
      // Sending an image under an id in use takes its earlier placements off first, so none is
      // left showing the old pixels.
      std::erase_if(placements, [&](const KittyPlacement& p) { return p.image_id == c.Key("i"); });
      if (c.error.empty()) images[c.Key("i")] = {c.png.width, c.png.height, c.data};
    }
    if (action != "T" && action != "p") continue;
    KittyPlacement placed = Place(c, images);
    // A placement with an id replaces its namesake of the same image and keeps its position in the
    // list; those without an id add up.
    const auto same = std::find_if(placements.begin(), placements.end(), [&](const KittyPlacement& p) {
      return !placed.placement_id.empty() && p.image_id == placed.image_id && p.placement_id == placed.placement_id;
    });
    if (same != placements.end())
      *same = std::move(placed);
    else
      placements.push_back(std::move(placed));
  }
  return placements;
}

// Rounds percent to the nearest 8-bit level: 50 gives 12800 / 100 = 128, while 0 and 100 give
// exactly 0 and 255. The register number is not checked here.
platform::Rgb SixelImage::Colour(int reg) const {
  auto back = [](int p) { return static_cast<std::uint8_t>((p * 255 + 50) / 100); };
  return platform::Rgb{back(percent[reg][0]), back(percent[reg][1]), back(percent[reg][2])};
}

// Takes a string's body without introducer and ST; what precedes the first 'q' is kept as
// parameters. Raster attributes must come once and before any sixel, since they set the size of
// the pixel buffer.
SixelImage DecodeSixel(std::string_view body) {
  SixelImage img;
  const std::size_t q = body.find('q');
  if (q == std::string_view::npos) {
    img.error = "no 'q'";
    return img;
  }
  img.introducer = std::string(body.substr(0, q));
  std::size_t i = q + 1;
  // Returns -1 when there are no digits, to tell a missing number from 0. The cap keeps the int
  // from overflowing and limits the repeat counts.
  auto number = [&]() -> int {
    int v = 0;
    bool any = false;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
      v = v * 10 + (body[i] - '0');
      if (v > 1000000) v = 1000000;
      any = true;
      ++i;
    }
    return any ? v : -1;
  };
  // The list has at least one entry, so v[0] may be read unchecked; an empty field counts as -1,
  // as in "1;;3" giving 1, -1, 3.
  auto numbers = [&]() {
    std::vector<int> v{number()};
    while (i < body.size() && body[i] == ';') {
      ++i;
      v.push_back(number());
    }
    return v;
  };
  int x = 0, band = 0, colour = 0;
  bool raster_seen = false;
  while (i < body.size() && img.error.empty()) {
    const char c = body[i];
    if (c == '"') {
      ++i;
      const auto v = numbers();
      if (raster_seen || v.size() != 4 || v[2] <= 0 || v[3] <= 0 || v[2] > 10000 || v[3] > 10000) {
        img.error = "bad raster attributes";
        break;
      }
      raster_seen = true;
      img.aspect_numerator = v[0];
      img.aspect_denominator = v[1];
      img.width = v[2];
      img.height = v[3];
      img.pixels.assign(static_cast<std::size_t>(img.width) * img.height, kNotDrawn);
    } else if (c == '#') {
      ++i;
      const auto v = numbers();
      if (v[0] < 0 || v[0] > 255) {
        img.error = "bad colour register";
        break;
      }
      colour = v[0];
      // One number selects a register; five define it and select it as well: "#3;2;100;0;50" sets
      // register 3 to 100, 0 and 50 percent.
      if (v.size() == 5) {
        if (v[1] != 2 || v[2] < 0 || v[2] > 100 || v[3] < 0 || v[3] > 100 || v[4] < 0 || v[4] > 100) {
          img.error = "colour not in RGB percent";
          break;
        }
        img.defined[colour] = true;
        img.percent[colour] = {v[2], v[3], v[4]};
      } else if (v.size() != 1) {
        img.error = "bad colour introducer";
        break;
      }
    } else if (c == '!' || (c >= '?' && c <= '~')) {
      // A repeat such as "!5~" draws one sixel five times. Either way i is on the data character
      // when the bits are read.
      int count = 1;
      if (c == '!') {
        ++i;
        count = number();
        if (count < 0 || i >= body.size() || body[i] < '?' || body[i] > '~') {
          img.error = "bad repeat";
          break;
        }
      }
      if (!raster_seen) {
        img.error = "sixel before raster attributes";
        break;
      }
      // The offset from '?' holds six pixels, lowest bit on top: '~' is 63 and sets all six, 'A'
      // is 2 and sets only the second.
      const int bits = body[i] - '?';
      ++i;
      for (int n = 0; n < count; ++n, ++x) {
        for (int r = 0; r < 6; ++r) {
          if ((bits & (1 << r)) == 0) continue;
          const int y = band * 6 + r;
          if (x < img.width && y < img.height) {
            img.pixels[static_cast<std::size_t>(y) * img.width + x] = static_cast<std::uint8_t>(colour);
          } else {
            // Counts set pixels beyond the declared size instead of failing, so a picture taller
            // than its raster attributes say can be noticed.
            ++img.outside;
          }
        }
      }
    } else if (c == '$') {
      ++i;
      // Back to the left within the same band, so another colour can be drawn over it; '-' also
      // moves six rows down.
      x = 0;
    } else if (c == '-') {
      ++i;
      x = 0;
      ++band;
    } else {
      // Line breaks count as unexpected too. Setting the error ends the loop.
      img.error = std::string("unexpected byte '") + c + "'";
    }
  }
  if (img.error.empty() && !raster_seen) img.error = "no raster attributes";
  return img;
}

}  // namespace barchart::test
