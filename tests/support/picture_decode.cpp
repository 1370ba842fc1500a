#include "picture_decode.h"

#include <zlib.h>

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

bool DecodeBase64(std::string_view in, std::vector<std::uint8_t>& out) {
  if (in.size() % 4 != 0) return false;
  for (std::size_t i = 0; i < in.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      if (in[i + k] == '=') {
        if (i + 4 != in.size() || k < 2) return false;
        v[k] = 0;
        ++pad;
      } else {
        if (pad > 0) return false;
        v[k] = Base64Value(in[i + k]);
        if (v[k] < 0) return false;
      }
    }
    const std::uint32_t w =
        (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) | (std::uint32_t(v[2]) << 6) | std::uint32_t(v[3]);
    out.push_back(std::uint8_t(w >> 16));
    if (pad < 2) out.push_back(std::uint8_t(w >> 8));
    if (pad < 1) out.push_back(std::uint8_t(w));
  }
  return true;
}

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

}  // namespace

SplitStream SplitTerminalStrings(std::string_view bytes) {
  SplitStream out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] == '\x1b' && i + 1 < bytes.size() && (bytes[i + 1] == '_' || bytes[i + 1] == 'P')) {
      const std::size_t end = bytes.find("\x1b\\", i + 2);
      TerminalString s;
      s.kind = bytes[i + 1];
      if (end == std::string_view::npos) {
        s.body = std::string(bytes.substr(i + 2));
        out.strings.push_back(std::move(s));
        out.unterminated = true;
        break;
      }
      s.body = std::string(bytes.substr(i + 2, end - i - 2));
      out.strings.push_back(std::move(s));
      i = end + 2;
      continue;
    }
    out.text += bytes[i++];
  }
  return out;
}

std::vector<KittyCommand> DecodeKitty(const std::vector<TerminalString>& strings) {
  std::vector<KittyCommand> commands;
  bool open = false;  // a chunked transmission is going on
  std::string payload;
  auto finish = [&] {
    KittyCommand& c = commands.back();
    if (!DecodeBase64(payload, c.data)) {
      c.error = "bad base64";
    } else if (c.Key("o") == "z") {
      std::vector<std::uint8_t> inflated;
      if (!Inflate(c.data, inflated)) c.error = "bad zlib data";
      c.data = std::move(inflated);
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
      commands.push_back(KittyCommand{keys, {}, {}, {}});
    }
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
    commands.back().error = "last chunk missing";
  }
  return commands;
}

platform::Rgb SixelImage::Colour(int reg) const {
  auto back = [](int p) { return static_cast<std::uint8_t>((p * 255 + 50) / 100); };
  return platform::Rgb{back(percent[reg][0]), back(percent[reg][1]), back(percent[reg][2])};
}

SixelImage DecodeSixel(std::string_view body) {
  SixelImage img;
  const std::size_t q = body.find('q');
  if (q == std::string_view::npos) {
    img.error = "no 'q'";
    return img;
  }
  img.introducer = std::string(body.substr(0, q));
  std::size_t i = q + 1;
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
      const int bits = body[i] - '?';
      ++i;
      for (int n = 0; n < count; ++n, ++x) {
        for (int r = 0; r < 6; ++r) {
          if ((bits & (1 << r)) == 0) continue;
          const int y = band * 6 + r;
          if (x < img.width && y < img.height) {
            img.pixels[static_cast<std::size_t>(y) * img.width + x] = static_cast<std::uint8_t>(colour);
          } else {
            ++img.outside;
          }
        }
      }
    } else if (c == '$') {
      ++i;
      x = 0;
    } else if (c == '-') {
      ++i;
      x = 0;
      ++band;
    } else {
      img.error = std::string("unexpected byte '") + c + "'";
    }
  }
  if (img.error.empty() && !raster_seen) img.error = "no raster attributes";
  return img;
}

}  // namespace barchart::test
