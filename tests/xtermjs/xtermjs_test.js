#!/usr/bin/env node
// The chart in xterm.js (the engine of VS Code's terminal) with its image
// addon, in headless Chromium, typed at as a person types:
//
//   node xtermjs_test.js --program PATH --folder DIR --chart-tool PATH --case NAME
//
// The program runs in DIR (where its driver file is) in a pseudo-terminal,
// joined to xterm.js as VS Code joins them. The screenshot of the terminal
// must show the chart's top-left part that fits (the screen's width up to
// 640, the room above the last text row in whole sixel bands) within sixel's
// colour rounding, the terminal's background everywhere else, so the last
// text row free; after a key, the screen cleared and exit code 0.
//
// Exit codes: 0 passed, 1 failed, 77 skipped (node_modules, Chromium or
// python3 missing; with CI=true those fail instead).
// BARCHART_SCREENSHOTS=<folder> keeps the screenshots there.
'use strict';

const fs = require('fs');
const path = require('path');

const setup = require('./test_setup');
const {decodePng} = require('./png');
const {TerminalPage, kBackground} = require('./terminal_page');
const {ProgramHost} = require('./program_host');
const {compareWithChart, blankDifference} = require('./picture_check');

class Failure extends Error {}

function check(condition, why) {
  if (!condition) throw new Failure(why);
}

function keep(shot, name) {
  const folder = process.env.BARCHART_SCREENSHOTS;
  if (folder) fs.writeFileSync(path.join(folder, `xtermjs_${name}.png`), shot);
}

// The part of the chart that fits: the screen's width up to 640, and above
// the last text row in whole sixel bands.
function shownPart(screen, rows) {
  const lastRowTop = Math.floor((screen.height * (rows - 1)) / rows);
  const height = Math.floor(Math.min(lastRowTop, setup.kScreenHeight) / setup.kBandRows) * setup.kBandRows;
  return {width: Math.min(setup.kScreenWidth, Math.floor(screen.width)), height, lastRowTop};
}

// Waits for a question in row and the cursor at the start of the row under
// it, then types the answer and Enter.
async function answer(page, host, row, prompt, keys) {
  const at = await setup.waitFor(async () => {
    const s = await page.screen();
    return host.exit !== null || (s.rows[row] === prompt && s.cursor.row === row + 1 && s.cursor.col === 0);
  });
  const s = await page.screen();
  check(at && host.exit === null, `no "${prompt}" in row ${row}:\n${s.rows.join('\n')}\n${host.errors}`);
  for (const key of keys) await page.press(key);
  await page.press('Enter');
}

// Waits for the picture and compares it, again while the terminal may
// still be painting; the last comparison and the time it took.
async function awaitChart(page, host, chart, shown, name) {
  check(await setup.waitFor(async () => host.sentSixel() || host.exit !== null),
      `no picture was sent; the screen:\n${(await page.screen()).rows.join('\n')}\n${host.errors}`);
  check(host.exit === null, `the program ended with ${JSON.stringify(host.exit)} before a key\n${host.errors}`);
  check(!host.overflow, 'the program wrote more than the test takes in');
  let result = null, shot = null;
  await setup.waitFor(async () => {
    await page.settle();
    shot = await page.screenshot();
    result = compareWithChart(decodePng(shot), chart, shown, kBackground, shown.lastRowTop);
    return !result.picture && !result.elsewhere && !result.lastRow;
  }, setup.kRepaintDeadline);
  keep(shot, `${name}_chart`);
  return result;
}

// After the key: the program ended with exit code 0 and left the screen
// empty, the cursor shown at home.
async function checkEnd(page, host, screen, name) {
  await page.press('x');
  const ended = await Promise.race([host.ended.then(() => true),
    new Promise((r) => setTimeout(() => r(false), setup.kDeadline))]);
  check(ended, 'the program did not end after the key');
  await page.settle();
  const s = await page.screen();
  const shot = await page.screenshot();
  keep(shot, `${name}_end`);
  const inCursorCell = (x, y) =>
    x >= s.cursor.col * screen.cellWidth && x < (s.cursor.col + 1) * screen.cellWidth &&
    y >= s.cursor.row * screen.cellHeight && y < (s.cursor.row + 1) * screen.cellHeight;
  const picture = decodePng(shot);
  const blank = blankDifference(picture, kBackground, inCursorCell);
  const cursorShown = blankDifference(picture, kBackground, (x, y) => !inCursorCell(x, y)) !== '';
  check(s.rows.every((r) => r.trim() === ''), `text left on the screen:\n${s.rows.join('\n')}`);
  check(s.cursor.row === 0 && s.cursor.col === 0, `the cursor at ${JSON.stringify(s.cursor)}, not at home`);
  check(!blank, blank);
  check(cursorShown, 'the cursor is not shown');
  check(host.exit.code === 0, `exit ${JSON.stringify(host.exit)}\n${host.errors}`);
}

async function runCase(options, tools) {
  const c = setup.kCases[options.case];
  const chart = setup.expectedChart(options['chart-tool'], options.folder);
  const puppeteer = require(path.join(tools.modules, 'puppeteer-core'));
  const page = new TerminalPage(puppeteer, tools.chromium, tools.modules);
  let host = null;
  try {
    await page.open(c.columns, c.rows, setup.kDeadline);
    const screen = await page.measure();
    const size = {columns: c.columns, rows: c.rows, xpixels: c.pixels ? Math.round(screen.width) : 0,
      ypixels: c.pixels ? Math.round(screen.height) : 0};
    const shown = shownPart(screen, c.rows);
    host = new ProgramHost(tools.python, options.program, options.folder, size, page);
    await answer(page, host, 0, setup.kCountRow, ['2']);
    await answer(page, host, 2, setup.valueRow(1), ['4', '0']);
    await answer(page, host, 4, setup.valueRow(2), ['7', '5']);
    const lastEnter = Date.now();
    const result = await awaitChart(page, host, chart, shown, options.case);
    console.log(`xterm.js ${c.columns}x${c.rows}, window size pixels ${size.xpixels}x${size.ypixels}: screen ` +
        `${screen.width}x${screen.height}, cells ${screen.cellWidth.toFixed(3)}x${screen.cellHeight}, the chart's ` +
        `top-left ${shown.width}x${shown.height} expected; ${((Date.now() - lastEnter) / 1000).toFixed(2)} s from ` +
        'the last Enter to the last screenshot');
    console.log(`the program asked ${host.queries()}; xterm.js answered ${host.answers.join(', ') || 'nothing'}; ` +
        `the program sent a sixel picture ${host.sixelSize()}`);
    const wrong = [result.picture, result.elsewhere, result.lastRow].filter((r) => r);
    check(wrong.length === 0, wrong.join('\n') + (c.fractionalCell ? '\n(this screen is not whole cells wide: ' +
        `the picture's width must be the screen's ${shown.width} pixels, not its whole cells')` : ''));
    console.log('0 pixels differ, the last text row free');
    await checkEnd(page, host, screen, options.case);
    console.log('the screen cleared after the key, exit code 0');
  } finally {
    host?.kill();
    await page.close();
  }
}

async function main() {
  let options;
  try {
    options = setup.parseArguments(process.argv.slice(2));
  } catch (error) {
    console.error(error.message);
    return 2;
  }
  const tools = setup.findTools();
  if (tools.why) {
    console.log(`${process.env.CI === 'true' ? 'FAILED' : 'SKIPPED'}: ${tools.why}`);
    return process.env.CI === 'true' ? 1 : setup.kSkip;
  }
  try {
    await runCase(options, tools);
    return 0;
  } catch (error) {
    console.log(`FAILED (${options.case}): ${error instanceof Failure ? error.message : error.stack}`);
    return 1;
  }
}

main().then((code) => process.exit(code));
