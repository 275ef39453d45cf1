// Drives headless Chromium over the DevTools protocol on a pipe
// (--remote-debugging-pipe: commands go to the browser's fd 3, replies and
// events come from its fd 4, each message JSON ended by a NUL byte), with
// nothing but Node.js itself.
//
//   const browser = await launch_chromium({ width, height, args })   args: more switches
//   const tab = await browser.open(url)       a new tab with its own session
//   await tab.evaluate(expression)            the value of a JS expression (promises awaited)
//   await tab.send(method, params)            any protocol command in the tab
//   tab.requests                              URLs of every request the tab started
//   await browser.close()
//
// The browser is CHROMIUM (an environment setting) or the chromium found on
// PATH. It runs headless with SwiftShader's software WebGL, without
// background networking, in a fresh profile that close() removes; as root
// it also needs --no-sandbox, which it is given only then.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

function find_chromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch { /* not here */ }
    }
  }
  return null;
}

const load_timeout_ms = 60000;  // a page that has not fired its load event by then never will

// Chromium's helper processes may still write into the profile for a moment
// after the browser has exited; the profile is removed once they are done.
async function remove_profile(profile) {
  for (let attempt = 0; ; ++attempt) {
    try {
      fs.rmSync(profile, { recursive: true, force: true });
      return;
    } catch (error) {
      if (attempt === 50) {
        process.stderr.write(`chromium_driver: could not remove ${profile}: ${error.message}\n`);
        return;
      }
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
}

async function launch_chromium({ width = 1280, height = 720, args: extra = [] } = {}) {
  const executable = find_chromium();
  if (!executable) throw new Error('chromium is not on PATH (apt-get install chromium), nor named by CHROMIUM');
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vxl-chromium-'));
  const args = ['--headless', '--enable-unsafe-swiftshader', '--disable-gpu', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync', '--disable-default-apps',
    '--host-resolver-rules=MAP * ~NOTFOUND', `--user-data-dir=${profile}`, `--window-size=${width},${height}`,
    '--remote-debugging-pipe', ...extra, 'about:blank'];
  if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');  // Chromium refuses root otherwise
  const child = spawn(executable, args, { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
  let log = '';
  child.stderr.on('data', (chunk) => { log = (log + chunk).slice(-20000); });
  const pending = new Map(), listeners = [];
  let next_id = 1, buffer = '';
  child.stdio[4].on('data', (chunk) => {
    buffer += chunk.toString('utf8');
    for (let end = buffer.indexOf('\0'); end >= 0; end = buffer.indexOf('\0')) {
      const message = JSON.parse(buffer.slice(0, end));
      buffer = buffer.slice(end + 1);
      if (message.id && pending.has(message.id)) {
        const { resolve, reject, method } = pending.get(message.id);
        pending.delete(message.id);
        if (message.error) reject(new Error(`${method}: ${message.error.message}`));
        else resolve(message.result);
      } else if (message.method) {
        for (const listener of listeners) listener(message);
      }
    }
  });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  function send(method, params = {}, sessionId = undefined) {
    const id = next_id++;
    const message = { id, method, params };
    if (sessionId) message.sessionId = sessionId;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject, method });
      child.stdio[3].write(JSON.stringify(message) + '\0');
    });
  }
  await send('Browser.getVersion');

  async function open(url, { network = true, width: w = width, height: h = height, mobile = false } = {}) {
    const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
    const tab = {
      requests: [],
      console: [],
      send: (method, params) => send(method, params, sessionId),
      async evaluate(expression) {
        const reply = await tab.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
        if (reply.exceptionDetails) throw new Error(`${expression}: ${reply.exceptionDetails.exception?.description || reply.exceptionDetails.text}`);
        return reply.result.value;
      },
      // Waits until `expression` is true, up to timeout_ms.
      async wait_for(expression, timeout_ms = 30000) {
        const start = Date.now();
        for (;;) {
          if (await tab.evaluate(expression)) return;
          if (Date.now() - start > timeout_ms) throw new Error(`timed out waiting for ${expression}`);
          await new Promise((resolve) => setTimeout(resolve, 50));
        }
      },
    };
    listeners.push((message) => {
      if (message.sessionId !== sessionId) return;
      if (message.method === 'Network.requestWillBeSent') tab.requests.push(message.params.request.url);
      if (message.method === 'Runtime.consoleAPICalled')
        tab.console.push(message.params.args.map((a) => a.value ?? a.description).join(' '));
      if (message.method === 'Runtime.exceptionThrown') tab.console.push(message.params.exceptionDetails.exception?.description || 'exception');
    });
    await tab.send('Runtime.enable');
    if (network) await tab.send('Network.enable');
    await tab.send('Page.enable');
    await tab.send('Emulation.setDeviceMetricsOverride', { width: w, height: h, deviceScaleFactor: 1, mobile });
    const loaded = new Promise((resolve) => listeners.push((m) => {
      if (m.sessionId === sessionId && m.method === 'Page.loadEventFired') resolve();
    }));
    await tab.send('Page.navigate', { url });
    let timer = null;
    const timeout = new Promise((resolve, reject) => {
      timer = setTimeout(() => reject(new Error(`${url} did not load within ${load_timeout_ms} ms`)), load_timeout_ms);
    });
    try {
      await Promise.race([loaded, timeout]);
    } finally {
      clearTimeout(timer);
    }
    return tab;
  }

  async function close() {
    try {
      await Promise.race([send('Browser.close'), new Promise((resolve) => setTimeout(resolve, 5000))]);
    } catch { /* the browser may be gone already */ }
    if (child.exitCode === null) child.kill('SIGKILL');
    await exited;
    await remove_profile(profile);
  }

  return { open, close, send, log: () => log };
}

// The skip value of a browser test (node:test's `skip` option): false where
// Chromium is found, else the reason; in CI a missing Chromium is an error.
function chromium_skip() {
  if (find_chromium() !== null) return false;
  if (process.env.CI) throw new Error('chromium is missing; .ci/run installs Debian\'s chromium');
  return 'chromium is not on PATH (apt-get install chromium)';
}

module.exports = { launch_chromium, find_chromium, chromium_skip };
