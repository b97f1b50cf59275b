// The playground's WebAssembly build against the native programs: every
// script test and example compiled by both, with exit status, printed lines
// and image bytes compared byte for byte; the checker's findings and the
// annotated listing of each compared as well; and every example and
// simulator fixture with a device model run by both, output, end and trace
// compared. Node runs the same tarvexwasm.js and .wasm the page loads.
//
//   PLAYGROUND_SITE=build/playground/site TARVEX_BIN=build/release node --test identical.test.js
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const root = path.resolve(__dirname, '..', '..');
const site = path.resolve(root, process.env.PLAYGROUND_SITE || 'build/playground/site');
const bin = path.resolve(root, process.env.TARVEX_BIN || 'build/release');
const { load } = require(path.join(site, 'tarvex.js'));

function loadTarvex() {
  // The module is given its bytes: this Emscripten's loader would fetch
  // them by URL under a node that has fetch.
  return load(require(path.join(site, 'tarvexwasm.js')), {
    wasmBinary: fs.readFileSync(path.join(site, 'tarvexwasm.wasm')),
  });
}

function filesUnder(folder, pattern) {
  const found = [];
  for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) found.push(...filesUnder(full, pattern));
    else if (pattern.test(entry.name)) found.push(full);
  }
  return found.sort();
}

function scripts() {
  return [...filesUnder(path.join(root, 'tests', 'scripts'), /\.bas$/),
    ...filesUnder(path.join(root, 'examples'), /\.bas$/i)];
}

// A scratch folder without "." in its path: tarvexc derives the image name
// from everything before the first ".".
const scratchRoot = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvexplay'));
test.after(() => fs.rmSync(scratchRoot, { recursive: true, force: true }));
let scratchCount = 0;

// The native compile of [bytes] as `tarvexc in.bas` in a folder of its own.
function nativeCompile(bytes) {
  const folder = path.join(scratchRoot, `run${scratchCount++}`);
  fs.mkdirSync(folder);
  fs.writeFileSync(path.join(folder, 'in.bas'), bytes);
  const run = spawnSync(path.join(bin, 'tarvexc'), ['in.bas'], { cwd: folder, maxBuffer: 1 << 28 });
  const imagePath = path.join(folder, 'IN.BIN');
  return {
    folder,
    status: run.status,
    lines: run.stdout,
    image: fs.existsSync(imagePath) ? fs.readFileSync(imagePath) : Buffer.alloc(0),
  };
}

function sameBytes(a, b) {
  return Buffer.compare(Buffer.from(a), Buffer.from(b)) === 0;
}

// Inputs that only a byte-exact interface passes on unchanged: an empty
// file, a byte 0 between statements and inside a string, bytes that are not
// UTF-8, CR LF line ends, and no line end at the end.
const EDGE_INPUTS = [
  ['empty file', Buffer.alloc(0)],
  ['header only, no line end', Buffer.from('#Tarvex 2')],
  ['byte 0 between statements', Buffer.from('#Tarvex 2\nx = 1\n\0y = (\n')],
  ['byte 0 in a string', Buffer.from('#Tarvex 2\nx = "a\0b"\nprint x\n')],
  ['bytes outside UTF-8', Buffer.from([...Buffer.from('#Tarvex 2\nx = "'), 0xff, 0xfe, ...Buffer.from('"\n\xe9 = 1\n')])],
  ['CR LF line ends', Buffer.from('#Tarvex 2\r\nfunction f(a)\r\n  return a + 1\r\nend\r\nx = f(2)\r\n')],
  ['an error', Buffer.from('#Tarvex 2\nx = (1]\n')],
  ['a warning', Buffer.from('#Tarvex 2\nx = 2 (3)\n')],
];

test('every script test, example and edge input compiles to the same status, lines and image as the native build', async () => {
  const tarvex = await loadTarvex();
  const list = scripts();
  assert.ok(list.length > 50, `expected the script tests and examples, found ${list.length}`);
  const inputs = [...list.map((file) => [path.relative(root, file), fs.readFileSync(file)]), ...EDGE_INPUTS];
  const differences = [];
  let compiled = 0;
  for (const [name, bytes] of inputs) {
    const native = nativeCompile(bytes);
    const web = tarvex.compile(new Uint8Array(bytes));
    if (web.status !== native.status) differences.push(`${name}: status ${web.status}, native ${native.status}`);
    if (!sameBytes(web.linesBytes, native.lines)) {
      differences.push(`${name}: lines ${JSON.stringify(Buffer.from(web.linesBytes).toString('latin1'))}, ` +
        `native ${JSON.stringify(native.lines.toString('latin1'))}`);
    }
    if (!sameBytes(web.image, native.image)) {
      differences.push(`${name}: image of ${web.image.length} bytes, native ${native.image.length}`);
    }
    if (native.image.length > 0) ++compiled;
  }
  assert.deepStrictEqual(differences, []);
  // Both outcomes are covered: scripts that compile and scripts that fail.
  assert.ok(compiled > 10 && compiled < inputs.length, `${compiled} of ${inputs.length} compiled`);
});

test('the findings and the annotated listing of every script are the native tools\' own', async () => {
  const tarvex = await loadTarvex();
  const differences = [];
  let withFindings = 0;
  let listed = 0;
  for (const file of scripts()) {
    const bytes = fs.readFileSync(file);
    const name = path.relative(root, file);
    const native = nativeCompile(bytes);
    const check = spawnSync(path.join(bin, 'tarvexcheck'), ['--json', 'in.bas'], { cwd: native.folder, maxBuffer: 1 << 28 });
    const nativeFindings = JSON.parse(check.stdout.toString('utf8')).map(({ file: _file, ...rest }) => rest);
    const webFindings = tarvex.check(new Uint8Array(bytes));
    if (JSON.stringify(webFindings) !== JSON.stringify(nativeFindings)) {
      differences.push(`${name}: findings ${JSON.stringify(webFindings)}, native ${JSON.stringify(nativeFindings)}`);
    }
    if (nativeFindings.length > 0) ++withFindings;
    if (native.image.length === 0) continue;
    const dump = spawnSync(path.join(bin, 'tarvexdump'), ['--source', 'in.bas', 'IN.BIN'], { cwd: native.folder, maxBuffer: 1 << 28 });
    const web = tarvex.listing(new Uint8Array(bytes), 'in.bas');
    if (web.status !== dump.status || web.text !== dump.stdout.toString('utf8')) {
      differences.push(`${name}: listing (status ${web.status}) differs from tarvexdump --source (status ${dump.status})`);
    }
    ++listed;
  }
  assert.deepStrictEqual(differences, []);
  assert.ok(withFindings > 10 && listed > 10, `${withFindings} scripts with findings, ${listed} listed`);
});

test('runs with a device model end, print and trace as tarvexrun does', async () => {
  const tarvex = await loadTarvex();
  const pairs = [...filesUnder(path.join(root, 'examples'), /\.model\.json$/),
    ...filesUnder(path.join(root, 'tests', 'run'), /\.model\.json$/)]
    .map((modelFile) => [modelFile.replace(/\.model\.json$/, '.bas'), modelFile])
    .map(([script, modelFile]) => [fs.existsSync(script) ? script : script.replace(/\.bas$/, '.BAS'), modelFile])
    .filter(([script]) => fs.existsSync(script));
  assert.ok(pairs.length >= 5, `expected the examples' models, found ${pairs.length}`);
  const differences = [];
  for (const [script, modelFile] of pairs) {
    const bytes = fs.readFileSync(script);
    const modelText = fs.readFileSync(modelFile, 'utf8');
    const name = path.relative(root, script);
    // A fixture's step limit (its .args file) holds for both runs.
    const argsFile = script.replace(/\.(bas|BAS)$/, '.args');
    const limit = fs.existsSync(argsFile) ? /--max-steps (\d+)/.exec(fs.readFileSync(argsFile, 'utf8')) : null;
    const maxSteps = limit ? Number(limit[1]) : 0;
    const native = nativeCompile(bytes);
    if (native.image.length === 0) continue;
    fs.writeFileSync(path.join(native.folder, 'model'), modelText);
    const run = spawnSync(path.join(bin, 'tarvexrun'),
      ['--model', 'model', '--source', 'in.bas', '--trace', 'trace.jsonl',
        ...(maxSteps ? ['--max-steps', String(maxSteps)] : []), 'IN.BIN'], { cwd: native.folder, maxBuffer: 1 << 28 });
    // A model the simulator refuses ends the run before a trace is written.
    const tracePath = path.join(native.folder, 'trace.jsonl');
    const nativeTrace = fs.existsSync(tracePath)
      ? fs.readFileSync(tracePath, 'utf8').split('\n').filter((line) => line !== '') : [];
    const web = tarvex.run(new Uint8Array(bytes), modelText, maxSteps);
    const nativeMessage = run.stderr.toString('utf8');
    if (web.status !== run.status) differences.push(`${name}: run status ${web.status}, native ${run.status}`);
    if (!sameBytes(web.outputBytes, run.stdout)) differences.push(`${name}: the printed bytes differ`);
    if ((web.message ? web.message + '\n' : '') !== nativeMessage) {
      differences.push(`${name}: run message ${JSON.stringify(web.message)}, native ${JSON.stringify(nativeMessage)}`);
    }
    if (web.traceRecords !== nativeTrace.length) {
      differences.push(`${name}: ${web.traceRecords} trace records, native ${nativeTrace.length}`);
    }
    const kept = nativeTrace.slice(0, web.trace.length).map((line) => JSON.parse(line));
    if (JSON.stringify(web.trace) !== JSON.stringify(kept)) differences.push(`${name}: the trace differs`);
  }
  assert.deepStrictEqual(differences, []);
});

test('a model the simulator refuses and a script that does not compile end the run with status 2 and say why', async () => {
  const tarvex = await loadTarvex();
  const script = '#Tarvex 2\nx = target_open(swd, stm32f4, 0)\n';
  const cases = [
    [script, '{"tarvexModel": 1, "calls": {"target_opne": {"always": 1}}}', /^Error: model: .*"target_opne" is no built-in/],
    [script, '{"tarvexModel": 1', /^Error: model: /],
    ['#Tarvex 2\nx = (1]\n', '', /^Error: the script does not compile \(Error: .* in Line 2\)$/],
  ];
  for (const [source, model, message] of cases) {
    const result = tarvex.run(source, model, 0);
    assert.strictEqual(result.status, 2, source + model);
    assert.match(result.message, message);
    assert.strictEqual(result.traceRecords, 0);
    assert.strictEqual(result.outputBytes.length, 0);
  }
});
