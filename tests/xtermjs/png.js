// Reads a PNG file into RGB pixels: the chart the program draws (4 bits a
// pixel with a palette) and Chromium's screenshots (8 bits a channel, RGB or
// RGBA). Interlaced pictures and 16-bit channels are refused, not guessed at.
'use strict';

const zlib = require('zlib');

const kSignature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const kMaxSide = 16384;

function fail(why) {
  throw new Error(`PNG: ${why}`);
}

// The chunks of the file, each checked to lie within it.
function readChunks(data) {
  if (data.length < 8 || !data.subarray(0, 8).equals(kSignature)) fail('not a PNG file');
  const chunks = [];
  for (let at = 8; at < data.length;) {
    if (at + 12 > data.length) fail('a chunk runs past the end');
    const length = data.readUInt32BE(at);
    const type = data.toString('latin1', at + 4, at + 8);
    if (at + 12 + length > data.length) fail(`chunk ${type} runs past the end`);
    chunks.push({type, body: data.subarray(at + 8, at + 8 + length)});
    at += 12 + length;
    if (type === 'IEND') break;
  }
  return chunks;
}

function readHeader(body) {
  if (body.length !== 13) fail('bad header');
  const header = {
    width: body.readUInt32BE(0),
    height: body.readUInt32BE(4),
    depth: body[8],
    colourType: body[9],
    interlace: body[12],
  };
  if (header.width < 1 || header.height < 1 || header.width > kMaxSide || header.height > kMaxSide)
    fail(`size ${header.width}x${header.height}`);
  if (header.interlace !== 0) fail('interlaced pictures are not read');
  const kinds = {2: [8], 3: [1, 2, 4, 8], 6: [8]};
  if (!(kinds[header.colourType] || []).includes(header.depth))
    fail(`colour type ${header.colourType} at depth ${header.depth} is not read`);
  return header;
}

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Undoes each row's filter in place; the rows without their filter bytes.
function unfilter(raw, stride, bytesPerPixel, height) {
  if (raw.length !== (stride + 1) * height) fail('the pixel data has the wrong length');
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const row = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const at = y * stride;
    for (let i = 0; i < stride; ++i) {
      const a = i >= bytesPerPixel ? out[at + i - bytesPerPixel] : 0;
      const b = y > 0 ? out[at - stride + i] : 0;
      const c = y > 0 && i >= bytesPerPixel ? out[at - stride + i - bytesPerPixel] : 0;
      const predictions = [0, a, b, (a + b) >> 1, paeth(a, b, c)];
      if (filter > 4) fail(`row ${y} has filter ${filter}`);
      out[at + i] = (row[i] + predictions[filter]) & 0xff;
    }
  }
  return out;
}

// {width, height, rgb}: rgb holds three bytes a pixel, row after row.
function decodePng(data) {
  const chunks = readChunks(data);
  if (chunks.length === 0 || chunks[0].type !== 'IHDR') fail('no header');
  const header = readHeader(chunks[0].body);
  const palette = chunks.find((c) => c.type === 'PLTE');
  const compressed = Buffer.concat(chunks.filter((c) => c.type === 'IDAT').map((c) => c.body));
  const channels = {2: 3, 3: 1, 6: 4}[header.colourType];
  const stride = Math.ceil((header.width * channels * header.depth) / 8);
  const raw = zlib.inflateSync(compressed, {maxOutputLength: (stride + 1) * header.height});
  const rows = unfilter(raw, stride, Math.max(1, (channels * header.depth) >> 3), header.height);
  const {width, height, depth} = header;
  const rgb = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; ++y)
    for (let x = 0; x < width; ++x) {
      const to = (y * width + x) * 3;
      if (header.colourType === 3) {
        if (!palette) fail('a palette picture without a palette');
        const bit = x * depth;
        const index = (rows[y * stride + (bit >> 3)] >> (8 - depth - (bit & 7))) & ((1 << depth) - 1);
        if (3 * index + 3 > palette.body.length) fail(`pixel (${x},${y}) is outside the palette`);
        palette.body.copy(rgb, to, 3 * index, 3 * index + 3);
      } else {
        rows.copy(rgb, to, y * stride + x * channels, y * stride + x * channels + 3);
      }
    }
  return {width, height, rgb};
}

module.exports = {decodePng};
