// tarvexrun --dap driven by the Debug Adapter Protocol's test client, as an
// editor drives it: the shipped production-loop example with its device
// model. TARVEXRUN names the program (ctest sets it).
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const fs = require('node:fs');
const os = require('node:os');
const cp = require('node:child_process');
const { DebugClient } = require('@vscode/debugadapter-testsupport');

const tarvexrun = process.env.TARVEXRUN;
const examples = path.resolve(__dirname, '..', '..', 'examples');
const program = path.join(examples, 'production_loop.bas');
const model = path.join(examples, 'production_loop.model.json');

// The script's lines the tests stop at.
const retryCall = 76;      // result = program_board(attempt), inside the retry loop
const afterRetryCall = 77; // if result = 0
const eraseCall = 43;      // target_erase t, flash, in program_board
const logOpen = 65;        // f = fs_open("PRODLOG.TXT", 3), in log_board

async function withClient(body) {
  assert.ok(tarvexrun, 'TARVEXRUN names the tarvexrun program');
  // The client starts "runtime executable": here, tarvexrun --dap.
  const dc = new DebugClient(tarvexrun, '--dap', 'tarvex');
  dc.defaultTimeout = 20000;
  await dc.start();
  try {
    await body(dc);
  } finally {
    await dc.stop();
  }
}

// Name -> value of a scope's variables in the top frame.
async function scopeValues(dc, scopeName) {
  const stack = await dc.stackTraceRequest({ threadId: 1 });
  const scopes = await dc.scopesRequest({ frameId: stack.body.stackFrames[0].id });
  const scope = scopes.body.scopes.find((s) => s.name === scopeName);
  assert.ok(scope, `a ${scopeName} scope`);
  const vars = await dc.variablesRequest({ variablesReference: scope.variablesReference });
  return Object.fromEntries(vars.body.variables.map((v) => [v.name, v.value]));
}

test('a breakpoint in the retry loop stops there; step over goes to the next line', { timeout: 60000 }, async () => {
  await withClient(async (dc) => {
    await dc.hitBreakpoint({ program, model }, { path: program, line: retryCall });
    const globals = await scopeValues(dc, 'Globals');
    assert.strictEqual(globals.attempt, '1');
    assert.strictEqual(globals.board, '1');
    assert.strictEqual(globals.max_tries, '3');
    assert.strictEqual(globals.program_board, 'program_board');

    await Promise.all([dc.nextRequest({ threadId: 1 }), dc.assertStoppedLocation('step', { path: program, line: afterRetryCall })]);
    // The first attempt failed its verify: program_board handed back error 214.
    assert.strictEqual((await scopeValues(dc, 'Globals')).result, '214');
  });
});

test('a breakpoint inside the attempt shows its locals, attempt by attempt', { timeout: 60000 }, async () => {
  await withClient(async (dc) => {
    await dc.hitBreakpoint({ program, model }, { path: program, line: eraseCall });
    let stack = await dc.stackTraceRequest({ threadId: 1 });
    assert.deepStrictEqual(stack.body.stackFrames.map((f) => [f.name, f.line]), [['program_board', eraseCall], ['main program', retryCall]]);
    assert.deepStrictEqual(await scopeValues(dc, 'Locals'), { attempt: '1', t: '1', problem: '0' });

    // The model fails the erase twice: the loop comes back for attempt 2.
    await Promise.all([dc.continueRequest({ threadId: 1 }), dc.assertStoppedLocation('breakpoint', { path: program, line: eraseCall })]);
    assert.strictEqual((await scopeValues(dc, 'Locals')).attempt, '2');

    // Out of the routine: back in the loop of the caller.
    await Promise.all([dc.stepOutRequest({ threadId: 1 }), dc.waitForEvent('stopped')]);
    stack = await dc.stackTraceRequest({ threadId: 1 });
    assert.strictEqual(stack.body.stackFrames[0].name, 'main program');
  });
});

test('the "uncaught errors" filter stops where an unmodelled failure escapes', { timeout: 60000 }, async () => {
  // The example's model, with the log file failing to open: log_board has
  // no catch point, nor has the main program.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvex-dap-'));
  const failing = JSON.parse(fs.readFileSync(model, 'utf8'));
  failing.calls.fs_open = { arguments: 2, always: { raise: 7 } };
  const failingModel = path.join(dir, 'failing.model.json');
  fs.writeFileSync(failingModel, JSON.stringify(failing));
  try {
    await withClient(async (dc) => {
      const init = await dc.initializeRequest();
      const filters = init.body.exceptionBreakpointFilters.map((f) => f.filter);
      assert.deepStrictEqual(filters, ['uncaught', 'all']);
      const exited = dc.waitForEvent('exited');
      await Promise.all([
        dc.waitForEvent('initialized').then(() => dc.setExceptionBreakpointsRequest({ filters: ['uncaught'] })).then(() => dc.configurationDoneRequest()),
        dc.launchRequest({ program, model: failingModel }),
        dc.assertStoppedLocation('exception', { path: program, line: logOpen }),
      ]);
      const info = await dc.exceptionInfoRequest({ threadId: 1 });
      assert.strictEqual(info.body.breakMode, 'unhandled');
      assert.match(info.body.description, /fs_open\("PRODLOG\.TXT",3\)/);
      const stack = await dc.stackTraceRequest({ threadId: 1 });
      assert.deepStrictEqual(stack.body.stackFrames.map((f) => f.name), ['log_board', 'main program']);

      await dc.continueRequest({ threadId: 1 });
      assert.strictEqual((await exited).body.exitCode, 3);
    });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('pause stops a running script at a statement; terminate ends it', { timeout: 60000 }, async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvex-dap-'));
  const spin = path.join(dir, 'spin.bas');
  fs.writeFileSync(spin, '#Tarvex 2, v07\nx = 0\ndo\n  x = 1 - x\nloop\n');
  try {
    await withClient(async (dc) => {
      await Promise.all([dc.configurationSequence(), dc.launch({ program: spin, maxSteps: 2000000000, trace: false })]);
      const stopped = dc.waitForEvent('stopped');
      await dc.pauseRequest({ threadId: 1 });
      assert.strictEqual((await stopped).body.reason, 'pause');
      const stack = await dc.stackTraceRequest({ threadId: 1 });
      assert.ok([2, 3, 4, 5].includes(stack.body.stackFrames[0].line), `stopped at line ${stack.body.stackFrames[0].line}`);
      const exited = dc.waitForEvent('exited');
      await dc.terminateRequest({});
      // Ended by the debugger: the simulator's "stopped" status.
      assert.strictEqual((await exited).body.exitCode, 4);
    });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('malformed input is answered, never fatal', { timeout: 60000 }, async () => {
  const child = cp.spawn(tarvexrun, ['--dap']);
  let out = Buffer.alloc(0);
  child.stdout.on('data', (d) => { out = Buffer.concat([out, d]); });
  const frame = (text) => `Content-Length: ${Buffer.byteLength(text)}\r\n\r\n${text}`;
  child.stdin.write('Content-Length: nonsense\r\n\r\n');
  child.stdin.write(frame('{"seq": 1, "type": "request"'));
  child.stdin.write(frame('{"seq": 2, "type": "request", "command": "variables", "arguments": {"variablesReference": "x"}}'));
  child.stdin.write(frame('{"seq": 3, "type": "request", "command": "launch", "arguments": {"program": 12}}'));
  child.stdin.write(frame('{"seq": 4, "type": "request", "command": "initialize", "arguments": {}}'));
  child.stdin.write(frame('{"seq": 5, "type": "request", "command": "disconnect"}'));
  child.stdin.end();
  const code = await new Promise((resolve) => child.on('close', resolve));
  assert.strictEqual(code, 0);
  const messages = [];
  let text = out.toString('utf8');
  for (;;) {
    const m = /^Content-Length: (\d+)\r\n\r\n/.exec(text);
    if (!m) break;
    const start = m[0].length;
    messages.push(JSON.parse(text.substr(start, Number(m[1]))));
    text = text.substr(start + Number(m[1]));
  }
  assert.strictEqual(text, '', 'every message the adapter writes is framed');
  const answer = (seq) => messages.find((m) => m.type === 'response' && m.request_seq === seq);
  assert.strictEqual(answer(2).success, false);
  assert.strictEqual(answer(3).success, false);
  assert.strictEqual(answer(4).success, true);
  assert.strictEqual(answer(5).success, true);
  assert.ok(messages.some((m) => m.event === 'output' && /malformed|no JSON object/.test(m.body.output)));
});
