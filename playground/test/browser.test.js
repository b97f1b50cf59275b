// The playground page in a real browser: Debian's headless Chromium driven
// by Debian's chromedriver over the WebDriver protocol (plain HTTP from node,
// no client package, no browser download). The site is served by a static
// file server in this process; the page is opened with a script and a model
// in its address; the test waits for the first result and checks that the
// listing names the script's routines, that a planted finding is listed and
// underlined in the editor, and that the run printed what the script prints.
// A screenshot of the page is written for CI to keep.
//
//   PLAYGROUND_SITE=build/playground/site PLAYGROUND_SCREENSHOT=build/playground/screenshot.png \
//   CHROMIUM=/usr/bin/chromium CHROMEDRIVER=/usr/bin/chromedriver node --test browser.test.js
//
// Without Chromium or chromedriver the test is skipped, unless
// PLAYGROUND_REQUIRE_BROWSER is set (make playground-check sets it).
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const path = require('node:path');
const { spawn } = require('node:child_process');

const root = path.resolve(__dirname, '..', '..');
const site = path.resolve(root, process.env.PLAYGROUND_SITE || 'build/playground/site');
const screenshot = path.resolve(root, process.env.PLAYGROUND_SCREENSHOT || 'build/playground/screenshot.png');
const chromium = process.env.CHROMIUM || '/usr/bin/chromium';
const chromedriver = process.env.CHROMEDRIVER || '/usr/bin/chromedriver';

// The script in the address: two routines for the listing to name, and a
// loop with a negative step after `to`, which the checker reports (T101)
// although it compiles. A string outside ASCII stands before it on its line:
// the checker counts columns in bytes, the editor in characters.
const SCRIPT = [
  '#Tarvex 2',
  '! Squares a number and blinks twice.',
  'function square(x)',
  '  return x * x',
  'end',
  'procedure blink n',
  '  for i = 1 to n',
  '    print "blink ", i',
  '  next',
  'end',
  'total = square(3)',
  'blink 2',
  'print "total ", total',
  's = "\u00e4" : for j = 5 to 3 step -1',
  '  print j',
  'next',
  '',
].join('\n');
const MODEL = '{"tarvexModel": 1, "assume": ["print"]}';

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };

function serveSite() {
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://localhost').pathname).replace(/^\/+/, '') || 'index.html';
    const file = path.join(site, path.normalize(name));
    if (!file.startsWith(site) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
    response.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// One WebDriver command: JSON in, the reply's value out.
function command(port, method, route, body) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? undefined : Buffer.from(JSON.stringify(body));
    const request = http.request({
      host: '127.0.0.1', port, method, path: route,
      headers: data ? { 'Content-Type': 'application/json', 'Content-Length': data.length } : {},
    }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => {
        let reply;
        try {
          reply = JSON.parse(Buffer.concat(chunks).toString('utf8'));
        } catch (e) {
          reject(new Error(`${method} ${route}: no JSON reply (HTTP ${response.statusCode})`));
          return;
        }
        if (response.statusCode !== 200) {
          reject(new Error(`${method} ${route}: ${JSON.stringify(reply.value)}`));
          return;
        }
        resolve(reply.value);
      });
    });
    request.on('error', reject);
    if (data) request.write(data);
    request.end();
  });
}

async function waitForDriver(port) {
  for (let i = 0; i < 100; ++i) {
    try {
      const status = await command(port, 'GET', '/status');
      if (status && status.ready) return;
    } catch (e) {
      // not listening yet
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error('chromedriver did not start');
}

test('the page compiles, checks, lists and runs a script from its address in headless Chromium', async (t) => {
  // make playground-check requires the browser; elsewhere its absence skips.
  for (const program of [chromium, chromedriver]) {
    if (!fs.existsSync(program)) {
      assert.ok(!process.env.PLAYGROUND_REQUIRE_BROWSER, `${program} is not installed`);
      t.skip(`${program} is not installed`);
      return;
    }
  }
  assert.ok(fs.existsSync(path.join(site, 'tarvexwasm.wasm')), `no playground build in ${site} (make playground)`);
  const server = await serveSite();
  const driverPort = await freePort();
  const driver = spawn(chromedriver, [`--port=${driverPort}`], { stdio: 'ignore' });
  let session = null;
  try {
    await waitForDriver(driverPort);
    const created = await command(driverPort, 'POST', '/session', {
      capabilities: {
        alwaysMatch: {
          browserName: 'chrome',
          'goog:chromeOptions': {
            binary: chromium,
            args: ['--headless=new', '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage',
              '--window-size=1400,1250', '--no-first-run', '--disable-extensions'],
          },
        },
      },
    });
    session = created.sessionId;
    const at = (route) => `/session/${session}${route}`;
    const address = `http://127.0.0.1:${server.address().port}/index.html` +
      `?src=${encodeURIComponent(SCRIPT)}&model=${encodeURIComponent(MODEL)}`;
    await command(driverPort, 'POST', at('/url'), { url: address });

    let state = 'loading';
    for (let i = 0; i < 300 && state === 'loading'; ++i) {
      state = await command(driverPort, 'POST', at('/execute/sync'),
        { script: 'return document.body.dataset.state;', args: [] });
      if (state === 'loading') await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.strictEqual(state, 'ready', 'the page did not finish its first compile');

    const page = await command(driverPort, 'POST', at('/execute/sync'), {
      script: `const text = (id) => document.getElementById(id).textContent;
        const marks = [...document.querySelectorAll('#highlight .finding-warning')];
        const mark = marks.length ? { text: marks.map((m) => m.textContent).join(''), title: marks[0].title } : null;
        return { listing: text('listing'), diagnostics: text('diagnostics'), run: text('run-output'),
                 source: document.getElementById('source').value, size: text('size'),
                 mark,
                 keyword: document.querySelectorAll('#highlight .tok-keyword-control').length,
                 firstResultMs: Number(document.body.dataset.firstResultMs),
                 moduleReadyMs: Number(document.body.dataset.moduleReadyMs),
                 analysedMs: Number(document.body.dataset.analysedMs),
                 requests: performance.getEntriesByType('resource').map((entry) => entry.name),
                 origin: window.location.origin };`,
      args: [],
    });
    fs.mkdirSync(path.dirname(screenshot), { recursive: true });
    fs.writeFileSync(screenshot, Buffer.from(await command(driverPort, 'GET', at('/screenshot')), 'base64'));

    // Everything the page loaded came from its own server: the module, the
    // grammar and the examples travel with the page.
    assert.ok(page.requests.some((name) => name.endsWith('/tarvexwasm.wasm')), page.requests.join(' '));
    assert.deepStrictEqual(page.requests.filter((name) => !name.startsWith(page.origin + '/')), []);
    // The script came through the address unchanged.
    assert.strictEqual(page.source, SCRIPT);
    // The listing names both routines with their parameters.
    assert.match(page.listing, /routine @\d+ function square\(x\)/);
    assert.match(page.listing, /routine @\d+ procedure blink n/);
    assert.match(page.listing, /routine @\d+ main program/);
    // The planted finding: listed with its place and code, and underlined
    // in the editor with its message.
    assert.match(page.diagnostics, /script\.bas:14:32: warning: .*negative step -1.*\[T101\]/);
    assert.ok(page.mark, 'no underlined finding in the editor');
    assert.strictEqual(page.mark.text, '-1');
    assert.match(page.mark.title, /negative step -1/);
    // Highlighting from the grammar: for, to, next, return, end...
    assert.ok(page.keyword >= 8, `${page.keyword} keywords highlighted`);
    // The run printed what the script prints, and the size is shown.
    assert.match(page.run, /^blink 1\nblink 2\ntotal 9\n/);
    assert.match(page.size, /of 64,512 bytes/);
    assert.ok(page.firstResultMs > 0);
    const pageScript = (script) => command(driverPort, 'POST', at('/execute/sync'), { script, args: [] });
    const runEnded = async () => {
      for (let i = 0; i < 300; ++i) {
        if (await pageScript('return document.body.dataset.run;') === 'done') return;
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
      assert.fail('the run did not end');
    };

    // The example menu loads a shipped example with its model, lists and runs it.
    await pageScript(`const menu = document.getElementById('examples');
        const option = [...menu.options].find((o) => o.textContent.startsWith('RUN_V07.BAS'));
        menu.value = option.value;
        menu.dispatchEvent(new Event('change'));`);
    await runEnded();
    const example = await command(driverPort, 'POST', at('/execute/sync'), {
      script: `return { listing: document.getElementById('listing').textContent,
                 run: document.getElementById('run-output').textContent,
                 model: document.getElementById('model').value,
                 address: window.location.href };`,
      args: [],
    });
    assert.match(example.listing, /routine @\d+ function checksum\(data\)/);
    assert.match(example.model, /"tarvexModel"/);
    assert.match(example.run, /\[exit status 0: ran to the end/);
    // The address now carries the example and its model.
    assert.match(example.address, /\?src=%23Tarvex%202%2C%20v07%0A.*&model=/);

    // A run that would go on for a billion instructions leaves the page
    // answering, and Stop ends it.
    await pageScript(`document.getElementById('max-steps').value = '1000000000';
        document.getElementById('source').value = '#Tarvex 2\\nn = 0\\ndo\\n  n = n + 1\\nloop until n < 0\\n';
        document.getElementById('run-button').click();`);
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.strictEqual(await pageScript('return document.body.dataset.run;'), 'running');
    await pageScript(`document.getElementById('stop-button').click();`);
    await runEnded();
    assert.match(await pageScript(`return document.getElementById('run-output').textContent;`), /stopped in the page/);

    console.log(`after the page's scripts started: module ready ${page.moduleReadyMs} ms, compiled, checked and ` +
      `listed ${page.analysedMs} ms, run ${page.firstResultMs} ms; screenshot ${screenshot}`);
  } finally {
    if (session) await command(driverPort, 'DELETE', `/session/${session}`).catch(() => {});
    driver.kill();
    server.close();
  }
});
