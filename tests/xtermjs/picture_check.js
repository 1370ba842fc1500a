// Compares a screenshot of the terminal with the chart: the chart where the
// picture should stand, the terminal's own background everywhere else.
'use strict';

// Sixel colours are whole percents: a channel of 0 or 255 comes back
// exactly, any other within a few levels.
const kSixelTolerance = 4;

function close(got, want, tolerance) {
  if (want === 0 || want === 255) return got === want;
  return Math.abs(got - want) <= tolerance;
}

// Collects the pixels that differ: how many, where the first is, and the
// rectangle they lie in.
class Differences {
  constructor(what) {
    this.what = what;
    this.count = 0;
    this.first = null;
    this.box = null;
  }

  add(x, y, got, want) {
    if (this.count++ === 0) this.first = {x, y, got, want};
    const b = this.box ?? {x0: x, y0: y, x1: x, y1: y};
    this.box = {x0: Math.min(b.x0, x), y0: Math.min(b.y0, y), x1: Math.max(b.x1, x), y1: Math.max(b.y1, y)};
  }

  describe() {
    if (this.count === 0) return '';
    const hex = (p) => p.map((c) => c.toString(16).padStart(2, '0')).join('');
    const {x, y, got, want} = this.first;
    const {x0, y0, x1, y1} = this.box;
    return `${this.what}: ${this.count} pixels differ, in columns ${x0}-${x1} and rows ${y0}-${y1}; ` +
        `the first at (${x},${y}) is ${hex(got)}, want ${hex(want)}`;
  }
}

function pixel(picture, x, y) {
  const at = (y * picture.width + x) * 3;
  return [picture.rgb[at], picture.rgb[at + 1], picture.rgb[at + 2]];
}

// shot: the screenshot; chart: the expected picture (640 x 480); shown:
// {width, height} of the chart's top-left part that should show; background:
// the terminal's colour; skip(x, y): pixels not to look at (the cursor's
// cell). Returns {picture, elsewhere, lastRow}: empty strings when right.
function compareWithChart(shot, chart, shown, background, lastRowTop, skip = () => false) {
  const picture = new Differences(`the top-left ${shown.width}x${shown.height} pixels`);
  const elsewhere = new Differences('outside the picture');
  const lastRow = new Differences('the last text row');
  for (let y = 0; y < shot.height; ++y)
    for (let x = 0; x < shot.width; ++x) {
      if (skip(x, y)) continue;
      const got = pixel(shot, x, y);
      if (x < shown.width && y < shown.height) {
        const want = pixel(chart, x, y);
        if (!want.every((c, i) => close(got[i], c, kSixelTolerance))) picture.add(x, y, got, want);
      } else if (!got.every((c, i) => c === background[i])) {
        elsewhere.add(x, y, got, background);
      }
      if (y >= lastRowTop && !got.every((c, i) => c === background[i])) lastRow.add(x, y, got, background);
    }
  return {picture: picture.describe(), elsewhere: elsewhere.describe(), lastRow: lastRow.describe()};
}

// Every pixel the terminal's background but those skipped.
function blankDifference(shot, background, skip) {
  const differences = new Differences('the cleared screen');
  for (let y = 0; y < shot.height; ++y)
    for (let x = 0; x < shot.width; ++x) {
      const got = pixel(shot, x, y);
      if (!skip(x, y) && !got.every((c, i) => c === background[i])) differences.add(x, y, got, background);
    }
  return differences.describe();
}

module.exports = {compareWithChart, blankDifference};
