// The program in a pseudo-terminal of its own (pty_bridge.py), joined to a
// terminal page: its output to the page, the page's data to its input. What
// it writes is kept for the checks, up to a bound.
'use strict';

const {spawn} = require('child_process');
const path = require('path');

const kMaxOutput = 16 * 1024 * 1024;

// The environment of VS Code's integrated terminal, less whatever would
// name another terminal, a multiplexer or a desktop.
function terminalEnv() {
  const dropped = ['DISPLAY', 'WAYLAND_DISPLAY', 'KITTY_WINDOW_ID', 'TMUX', 'STY', 'TERM_PROGRAM', 'COLORTERM', 'TERM',
    'VTE_VERSION', 'WT_SESSION', 'LC_ALL', 'LC_CTYPE', 'LANG', 'MLTERM', 'KONSOLE_VERSION', 'WEZTERM_PANE',
    'GHOSTTY_RESOURCES_DIR', 'SDL_VIDEODRIVER'];
  const env = {};
  for (const [name, value] of Object.entries(process.env)) if (!dropped.includes(name)) env[name] = value;
  return {...env, TERM: 'xterm-256color', COLORTERM: 'truecolor', TERM_PROGRAM: 'vscode', LANG: 'C.UTF-8'};
}

function printable(text) {
  return text.replace(/\x1b/g, 'ESC ');
}

class ProgramHost {
  // size: {columns, rows, xpixels, ypixels}; folder: where the program runs.
  constructor(python, program, folder, size, page) {
    this.output = Buffer.alloc(0);
    this.overflow = false;
    this.errors = '';
    this.exit = null;  // {code, signal} once the bridge has ended
    const bridge = path.join(__dirname, 'pty_bridge.py');
    const args = [bridge, size.columns, size.rows, size.xpixels, size.ypixels, folder, program].map(String);
    this.child = spawn(python, args, {env: terminalEnv(), stdio: ['pipe', 'pipe', 'pipe']});
    this.ended = new Promise((resolve) => {
      this.child.on('error', (error) => {
        this.errors += `${error.message}\n`;
        this.exit = {code: -1, signal: null};
        resolve();
      });
      this.child.on('close', (code, signal) => {
        this.exit = {code, signal};
        resolve();
      });
    });
    this.child.stdin.on('error', () => {});  // the program may be gone before its last key
    this.child.stdout.on('data', (chunk) => {
      if (this.output.length + chunk.length > kMaxOutput) {
        this.overflow = true;
        this.child.kill('SIGKILL');
        return;
      }
      this.output = Buffer.concat([this.output, chunk]);
      page.write(chunk).catch((error) => (this.errors += `writing to the terminal: ${error.message}\n`));
    });
    this.child.stderr.on('data', (chunk) => {
      if (this.errors.length < 65536) this.errors += chunk.toString();
    });
    this.answers = [];  // what the terminal sent that was not a key
    page.onHostData = (data, binary) => {
      if (data.startsWith('\x1b[') && this.answers.length < 64) this.answers.push(printable(data));
      if (this.exit === null) this.child.stdin.write(Buffer.from(data, binary ? 'latin1' : 'utf8'));
    };
  }

  // Whether a complete sixel picture (DCS ... q ... ST) has been written.
  sentSixel() {
    const start = this.output.indexOf('\x1bP');
    return start >= 0 && this.output.indexOf('q', start) > 0 && this.output.indexOf('\x1b\\', start) > 0;
  }

  // The size the first sixel picture declares ("Pan;Pad;Ph;Pv), as text.
  sixelSize() {
    const start = this.output.indexOf('\x1bP');
    const head = start < 0 ? '' : this.output.toString('latin1', start, start + 64);
    const size = /q"\d+;\d+;(\d+);(\d+)/.exec(head);
    return size ? `${size[1]}x${size[2]}` : 'of no declared size';
  }

  // The queries the program sent before its first picture, as text.
  queries() {
    const before = this.output.toString('latin1', 0, Math.max(0, this.output.indexOf('\x1bP')));
    return (before.match(/\x1b\[[0-9;?]*[ct]/g) || []).map(printable).join(' ') || 'none';
  }

  kill() {
    if (this.exit === null) this.child.kill('SIGKILL');
  }
}

module.exports = {ProgramHost};
