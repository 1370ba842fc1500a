// What the xterm.js test stands on: its cases, its arguments, the tools it
// needs from outside the build, the expected chart, and waiting for content.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const {execFileSync} = require('child_process');

const {decodePng} = require('./png');

const kSkip = 77;
// Chromium and the program on a loaded machine are slow: wait for content,
// long.
const kDeadline = 60000;
const kRepaintDeadline = 10000;
const kScreenWidth = 640, kScreenHeight = 480, kBandRows = 6;
const kCountRow = 'Bagannin uzinigin engiz:';
const valueRow = (column) => `${column}-shi bagannin mani:`;

// pixels: whether the window size carries the screen's pixels (as xterm
// and foot fill it in) or leaves them 0 (as VS Code does, so the program
// asks the terminal).
const kCases = {
  '80x24_pixels_0': {columns: 80, rows: 24, pixels: false},
  '80x24_pixels_filled': {columns: 80, rows: 24, pixels: true},
  // Cells of 9.03 pixels: a screen of 632, not the 630 of 70 whole cells.
  '70x24_pixels_0': {columns: 70, rows: 24, pixels: false, fractionalCell: true},
  '70x24_pixels_filled': {columns: 70, rows: 24, pixels: true, fractionalCell: true},
};

function parseArguments(argv) {
  const options = {};
  for (let i = 0; i < argv.length; i += 2) {
    const name = argv[i].replace(/^--/, '');
    if (!['program', 'folder', 'chart-tool', 'case'].includes(name) || i + 1 >= argv.length)
      throw new Error(`usage: xtermjs_test.js --program PATH --folder DIR --chart-tool PATH --case NAME (${argv[i]}?)`);
    options[name] = argv[i + 1];
  }
  for (const name of ['program', 'folder', 'chart-tool', 'case'])
    if (!options[name]) throw new Error(`--${name} is missing`);
  if (!kCases[options.case]) throw new Error(`no case ${options.case}: ${Object.keys(kCases).join(', ')}`);
  return options;
}

function onPath(name) {
  for (const dir of (process.env.PATH || '').split(':')) {
    const candidate = path.join(dir || '.', name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {}
  }
  return null;
}

// What the test needs from outside the build; null and why when something
// is missing.
function findTools() {
  const modules = path.join(__dirname, 'node_modules');
  for (const name of ['puppeteer-core', '@xterm/xterm', '@xterm/addon-image'])
    if (!fs.existsSync(path.join(modules, name, 'package.json')))
      return {why: `${name} is not installed in ${modules} (scripts/deps.sh test runs npm ci there)`};
  const chromium = fs.existsSync('/usr/bin/chromium') ? '/usr/bin/chromium' : onPath('chromium');
  if (!chromium) return {why: 'chromium is not installed (scripts/deps.sh test installs it)'};
  const python = onPath('python3');
  if (!python) return {why: 'python3 is not installed (scripts/deps.sh test installs it)'};
  return {modules, chromium, python};
}

// The chart the program draws for 40 and 75, from its own drawing code.
function expectedChart(tool, folder) {
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'barchart-chart-')), 'chart.png');
  try {
    execFileSync(tool, [file, '40', '75'], {cwd: folder, stdio: ['ignore', 'ignore', 'pipe'], timeout: kDeadline});
    const chart = decodePng(fs.readFileSync(file));
    if (chart.width !== kScreenWidth || chart.height !== kScreenHeight)
      throw new Error(`the chart is ${chart.width}x${chart.height}`);
    return chart;
  } finally {
    fs.rmSync(path.dirname(file), {recursive: true, force: true});
  }
}

// Polls check (async, true when done) until it holds or the deadline
// passes; whether it held.
async function waitFor(check, deadline = kDeadline) {
  const until = Date.now() + deadline;
  for (;;) {
    if (await check()) return true;
    if (Date.now() >= until) return false;
    await new Promise((r) => setTimeout(r, 50));
  }
}

module.exports = {kCases, parseArguments, findTools, expectedChart, waitFor, kDeadline, kRepaintDeadline, kSkip,
  kScreenWidth, kScreenHeight, kBandRows, kCountRow, valueRow};
