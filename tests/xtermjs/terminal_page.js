// xterm.js with its image addon in a page of headless Chromium, as VS Code
// runs it: what the program writes goes to term.write, what xterm.js sends
// to its host (the keys typed, its answers to the program's queries) comes
// back through onData to whoever listens.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');

// A VS Code look: its dark theme's background, which is not the picture's
// black, so that the picture's edges show.
const kBackground = [0x1e, 0x1e, 0x1e];
const kForeground = [0xcc, 0xcc, 0xcc];

function hex(rgb) {
  return '#' + rgb.map((c) => c.toString(16).padStart(2, '0')).join('');
}

function chromiumArgs() {
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--force-device-scale-factor=1'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return args;
}

class TerminalPage {
  constructor(puppeteer, chromium, modules) {
    this.puppeteer = puppeteer;
    this.chromium = chromium;
    this.modules = modules;
    this.browser = null;
    this.page = null;
    this.profile = null;
    this.onHostData = () => {};
    this.pending = Promise.resolve();
  }

  async open(columns, rows, timeout) {
    this.profile = fs.mkdtempSync(path.join(os.tmpdir(), 'barchart-chromium-'));
    this.browser = await this.puppeteer.launch({
      executablePath: this.chromium, headless: false, args: chromiumArgs(), userDataDir: this.profile,
      timeout, protocolTimeout: timeout,
      pipe: true,  // Chromium ends with this process, however it ends
    });
    this.page = await this.browser.newPage();
    this.page.setDefaultTimeout(timeout);
    await this.page.setViewport({width: 1200, height: 800, deviceScaleFactor: 1});
    await this.page.exposeFunction('sendToHost', (data, binary) => this.onHostData(data, binary));
    await this.page.setContent('<!doctype html><html><body style="margin:0;background:#000">' +
        '<div id="terminal"></div></body></html>');
    await this.page.addStyleTag({path: path.join(this.modules, '@xterm/xterm/css/xterm.css')});
    await this.page.addScriptTag({path: path.join(this.modules, '@xterm/xterm/lib/xterm.js')});
    await this.page.addScriptTag({path: path.join(this.modules, '@xterm/addon-image/lib/addon-image.js')});
    await this.page.evaluate(startTerminal, columns, rows, hex(kBackground), hex(kForeground));
    await this.page.focus('#terminal .xterm-helper-textarea');
  }

  // Hands bytes to term.write; resolves when xterm.js has parsed them.
  // Writes keep their order.
  write(bytes) {
    const b64 = Buffer.from(bytes).toString('base64');
    this.pending = this.pending.then(() => this.page.evaluate((d) => window.feed(d), b64));
    return this.pending;
  }

  // Resolves when everything handed over so far is parsed and rendered.
  async settle() {
    await this.pending;
    await this.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  }

  // {width, height} of the text area in CSS pixels (one pixel each here),
  // and of its cells.
  measure() {
    return this.page.evaluate(() => {
      const box = document.querySelector('#terminal .xterm-screen').getBoundingClientRect();
      const term = window.term;
      return {width: box.width, height: box.height, cellWidth: box.width / term.cols,
        cellHeight: box.height / term.rows};
    });
  }

  // The rows of the active buffer as text, and the cursor.
  screen() {
    return this.page.evaluate(() => {
      const buffer = window.term.buffer.active;
      const rows = [];
      for (let r = 0; r < window.term.rows; ++r)
        rows.push(buffer.getLine(buffer.viewportY + r)?.translateToString(true).trimEnd() ?? '');
      return {rows, cursor: {row: buffer.cursorY, col: buffer.cursorX}};
    });
  }

  // A PNG of the text area.
  async screenshot() {
    const element = await this.page.$('#terminal .xterm-screen');
    return Buffer.from(await element.screenshot({type: 'png'}));
  }

  // One key as the keyboard types it into the focused terminal.
  press(key) {
    return this.page.keyboard.press(key);
  }

  async close() {
    if (this.browser) await this.browser.close().catch(() => this.browser.process()?.kill('SIGKILL'));
    this.browser = null;
    if (this.profile) fs.rmSync(this.profile, {recursive: true, force: true});
    this.profile = null;
  }
}

// Runs in the page.
function startTerminal(columns, rows, background, foreground) {
  const term = new window.Terminal({cols: columns, rows, theme: {background, foreground}});
  term.loadAddon(new window.ImageAddon.ImageAddon({sixelSupport: true}));
  term.open(document.getElementById('terminal'));
  term.onData((d) => window.sendToHost(d, false));
  term.onBinary((d) => window.sendToHost(d, true));
  window.term = term;
  term.focus();
  window.feed = (b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    return new Promise((resolve) => term.write(bytes, resolve));
  };
}

module.exports = {TerminalPage, kBackground};
