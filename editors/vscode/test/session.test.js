// A whole editing session against tarvexls through the protocol client
// libraries an editor uses: open an example, edit it into an error, hover,
// complete, list symbols, go to a definition, fix it; then hover on
// variables, find references, highlight, rename, signature help, semantic
// tokens and a quick fix; close, shut down.
//
// TARVEXLS names the server program (CTest sets it).
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const rpc = require('vscode-jsonrpc/node');
const lsp = require('vscode-languageserver-protocol');

const root = path.resolve(__dirname, '../../..');
const serverPath = process.env.TARVEXLS || path.join(root, 'build/test/tarvexls');
const uri = 'file:///work/production_loop.bas';
const example = fs.readFileSync(path.join(root, 'examples/production_loop.bas'), 'utf8');
const lines = example.split('\n');

function lineOf(text) {
  const line = lines.findIndex((l) => l.includes(text));
  assert.ok(line >= 0, `no line with ${text}`);
  return line;
}

function positionOf(text, within = 0) {
  const line = lineOf(text);
  return { line, character: lines[line].indexOf(text) + within };
}

function startServer() {
  const child = spawn(serverPath, ['--stdio'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const connection = lsp.createProtocolConnection(
    new rpc.StreamMessageReader(child.stdout), new rpc.StreamMessageWriter(child.stdin));
  // Every diagnostics notification, waited for one at a time.
  const published = [];
  let waiting = null;
  connection.onNotification(lsp.PublishDiagnosticsNotification.type, (params) => {
    published.push(params);
    if (waiting) { const resolve = waiting; waiting = null; resolve(); }
  });
  connection.listen();
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  async function nextDiagnostics() {
    if (published.length === 0) await new Promise((resolve) => { waiting = resolve; });
    return published.shift();
  }
  return { child, connection, exited, nextDiagnostics };
}

test('a whole session with tarvexls', { timeout: 30000 }, async () => {
  const { child, connection, exited, nextDiagnostics } = startServer();
  try {
    await session(connection, exited, nextDiagnostics);
  } finally {
    // A failed assertion must not leave the server running.
    if (child.exitCode === null) child.kill();
    connection.dispose();
  }
});

async function session(connection, exited, nextDiagnostics) {

  const init = await connection.sendRequest(lsp.InitializeRequest.type, {
    processId: process.pid, rootUri: null, capabilities: {}, workspaceFolders: null,
  });
  const caps = init.capabilities;
  assert.equal(caps.textDocumentSync.change, lsp.TextDocumentSyncKind.Full);
  assert.equal(caps.textDocumentSync.openClose, true);
  assert.equal(caps.hoverProvider, true);
  assert.equal(caps.documentSymbolProvider, true);
  assert.equal(caps.definitionProvider, true);
  assert.ok(caps.completionProvider);
  assert.equal(init.serverInfo.name, 'tarvexls');
  await connection.sendNotification(lsp.InitializedNotification.type, {});

  // Open: the example compiles cleanly.
  await connection.sendNotification(lsp.DidOpenTextDocumentNotification.type, {
    textDocument: { uri, languageId: 'tarvex', version: 1, text: example },
  });
  let diagnostics = await nextDiagnostics();
  assert.equal(diagnostics.uri, uri);
  assert.deepEqual(diagnostics.diagnostics, []);

  // Edit into an error: an unclosed bracket in the main program.
  const broken = lines.slice();
  const badLine = lineOf('board = board + 1');
  broken[badLine] = '  board = (board + 1';
  await connection.sendNotification(lsp.DidChangeTextDocumentNotification.type, {
    textDocument: { uri, version: 2 }, contentChanges: [{ text: broken.join('\n') }],
  });
  diagnostics = await nextDiagnostics();
  assert.equal(diagnostics.version, 2);
  assert.equal(diagnostics.diagnostics.length, 1);
  const [error] = diagnostics.diagnostics;
  assert.equal(error.severity, lsp.DiagnosticSeverity.Error);
  // The checker points at the end of the line, where the ")" is missing.
  const lineEnd = broken[badLine].length;
  assert.deepEqual(error.range, {
    start: { line: badLine, character: lineEnd - 1 }, end: { line: badLine, character: lineEnd },
  });
  assert.equal(error.source, 'tarvexcheck');
  assert.equal(error.code, 'E19');

  // Hover: a built-in's reference text, a constant's value, a routine's signature.
  const textDocument = { uri };
  let hover = await connection.sendRequest(lsp.HoverRequest.type,
    { textDocument, position: positionOf('target_erase', 3) });
  assert.match(hover.contents.value, /`target_erase`.*built-in procedure, any number of arguments/);
  hover = await connection.sendRequest(lsp.HoverRequest.type,
    { textDocument, position: positionOf('program_board(attempt)\n'.trim(), 2) });
  assert.match(hover.contents.value, /function program_board\(attempt\)/);
  hover = await connection.sendRequest(lsp.HoverRequest.type,
    { textDocument, position: positionOf('show_result result', 1) });
  assert.match(hover.contents.value, /procedure show_result code/);

  // Complete: dictionary names by kind, the script's routines and variables.
  const completion = await connection.sendRequest(lsp.CompletionRequest.type,
    { textDocument, position: { line: badLine + 1, character: 2 } });
  const kinds = new Map(completion.items.map((item) => [item.label, item.kind]));
  // A statement starts here: keywords, procedures and variables, no functions.
  assert.equal(kinds.get('led_on'), lsp.CompletionItemKind.Method);
  assert.equal(kinds.get('loop'), lsp.CompletionItemKind.Keyword);
  assert.equal(kinds.get('wait_for_board'), lsp.CompletionItemKind.Function);
  assert.equal(kinds.get('max_tries'), lsp.CompletionItemKind.Variable);
  assert.equal(kinds.has('target_open'), false);
  assert.equal(kinds.has('swd'), false);
  // In an argument: functions, constants and variables, no procedures.
  const argument = await connection.sendRequest(lsp.CompletionRequest.type,
    { textDocument, position: positionOf('led_runninglight color_green', 17) });
  const argumentKinds = new Map(argument.items.map((item) => [item.label, item.kind]));
  assert.equal(argumentKinds.get('target_open'), lsp.CompletionItemKind.Function);
  assert.equal(argumentKinds.get('swd'), lsp.CompletionItemKind.Constant);
  assert.equal(argumentKinds.get('max_tries'), lsp.CompletionItemKind.Variable);
  assert.equal(argumentKinds.has('led_on'), false);

  // Symbols: the five routines and the catch point inside program_board.
  const symbols = await connection.sendRequest(lsp.DocumentSymbolRequest.type, { textDocument });
  assert.deepEqual(symbols.map((s) => s.name),
    ['show_result', 'wait_for_board', 'wait_for_removal', 'program_board', 'log_board']);
  const program = symbols[3];
  assert.equal(program.kind, lsp.SymbolKind.Function);
  assert.equal(program.range.start.line, lineOf('function program_board'));
  assert.deepEqual(program.children.map((c) => c.name), ['catch problem']);

  // Go to definition of a routine from its call.
  const definition = await connection.sendRequest(lsp.DefinitionRequest.type,
    { textDocument, position: positionOf('log_board board', 4) });
  assert.equal(definition.uri, uri);
  assert.deepEqual(definition.range.start, positionOf('log_board number', 0));

  // Bad requests come back as errors and the server carries on.
  await assert.rejects(
    connection.sendRequest(lsp.HoverRequest.type, { textDocument, position: { line: 5000, character: 0 } }),
    (e) => e.code === lsp.ErrorCodes.InvalidParams);
  await assert.rejects(connection.sendRequest('tarvex/noSuchThing', {}),
    (e) => e.code === lsp.ErrorCodes.MethodNotFound);

  // Fix: clean again.
  await connection.sendNotification(lsp.DidChangeTextDocumentNotification.type, {
    textDocument: { uri, version: 3 }, contentChanges: [{ text: example }],
  });
  diagnostics = await nextDiagnostics();
  assert.equal(diagnostics.version, 3);
  assert.deepEqual(diagnostics.diagnostics, []);

  await modelRequests(connection, textDocument, caps, nextDiagnostics);

  // Close: the diagnostics are cleared.
  await connection.sendNotification(lsp.DidCloseTextDocumentNotification.type, { textDocument });
  diagnostics = await nextDiagnostics();
  assert.deepEqual(diagnostics.diagnostics, []);

  await connection.sendRequest(lsp.ShutdownRequest.type);
  await connection.sendNotification(lsp.ExitNotification.type);
  assert.equal(await exited, 0);
}

// The requests on the model of the script, on the clean example.
async function modelRequests(connection, textDocument, caps, nextDiagnostics) {
  assert.equal(caps.referencesProvider, true);
  assert.equal(caps.documentHighlightProvider, true);
  assert.equal(caps.renameProvider.prepareProvider, true);
  assert.ok(caps.signatureHelpProvider.triggerCharacters.includes('('));
  assert.equal(caps.semanticTokensProvider.full.delta, true);
  assert.deepEqual(caps.codeActionProvider.codeActionKinds, ['quickfix']);

  // Hover on a variable: global or local, where it is first written, its kind.
  const loopVariable = positionOf('for attempt', 5);
  let hover = await connection.sendRequest(lsp.HoverRequest.type, { textDocument, position: loopVariable });
  assert.match(hover.contents.value, /global loop variable/);
  assert.match(hover.contents.value, new RegExp(`First written on line ${loopVariable.line + 1}\\.`));
  hover = await connection.sendRequest(lsp.HoverRequest.type,
    { textDocument, position: positionOf('function program_board(attempt)', 24) });
  assert.match(hover.contents.value, /parameter 1 of `function program_board\(attempt\)`/);

  // References: the main program's `attempt` is not program_board's parameter.
  const references = await connection.sendRequest(lsp.ReferencesRequest.type,
    { textDocument, position: loopVariable, context: { includeDeclaration: true } });
  assert.deepEqual(references.map((r) => r.range.start.line), [lineOf('for attempt'), lineOf('result = program_board(attempt)')]);
  const parameterUses = await connection.sendRequest(lsp.ReferencesRequest.type,
    { textDocument, position: positionOf('function program_board(attempt)', 24), context: { includeDeclaration: false } });
  assert.equal(parameterUses.length, 3);
  const highlights = await connection.sendRequest(lsp.DocumentHighlightRequest.type, { textDocument, position: loopVariable });
  assert.deepEqual(highlights.map((h) => h.kind), [lsp.DocumentHighlightKind.Write, lsp.DocumentHighlightKind.Read]);

  // Rename: prepared on a name, refused on a built-in and for a keyword.
  const prepared = await connection.sendRequest(lsp.PrepareRenameRequest.type, { textDocument, position: loopVariable });
  assert.equal(prepared.placeholder, 'attempt');
  await assert.rejects(connection.sendRequest(lsp.PrepareRenameRequest.type,
    { textDocument, position: positionOf('led_runninglight', 2) }), /built-in procedure/);
  await assert.rejects(connection.sendRequest(lsp.RenameRequest.type,
    { textDocument, position: loopVariable, newName: 'loop' }), /is a keyword/);
  const edit = await connection.sendRequest(lsp.RenameRequest.type,
    { textDocument, position: loopVariable, newName: 'try_number' });
  assert.deepEqual(edit.changes[uri].map((e) => e.newText), ['try_number', 'try_number']);

  // Signature help with the active parameter.
  const help = await connection.sendRequest(lsp.SignatureHelpRequest.type,
    { textDocument, position: positionOf('led_runninglight color_green, 100', 31) });
  assert.equal(help.signatures[0].label.startsWith('led_runninglight'), true);
  assert.equal(help.activeParameter, 1);

  // Semantic tokens: the legend's types, a delta against the full set.
  const full = await connection.sendRequest(lsp.SemanticTokensRequest.type, { textDocument });
  assert.equal(full.data.length % 5, 0);
  const types = caps.semanticTokensProvider.legend.tokenTypes;
  const used = new Set();
  for (let i = 3; i < full.data.length; i += 5) used.add(types[full.data[i]]);
  for (const type of ['keyword', 'function', 'variable', 'parameter', 'comment', 'string', 'number']) {
    assert.ok(used.has(type), type);
  }
  const delta = await connection.sendRequest(lsp.SemanticTokensDeltaRequest.type,
    { textDocument, previousResultId: full.resultId });
  assert.deepEqual(delta.edits, []);

  // A quick fix: `!=` written for not-equal.
  const slip = lines.slice();
  const compareLine = lineOf('if result = 0');
  slip[compareLine] = slip[compareLine].replace('result = 0', 'result != 0');
  await connection.sendNotification(lsp.DidChangeTextDocumentNotification.type, {
    textDocument: { uri, version: 4 }, contentChanges: [{ text: slip.join('\n') }],
  });
  const published = await nextDiagnostics();
  const slipFound = published.diagnostics.find((d) => d.code === 'T109');
  assert.ok(slipFound, JSON.stringify(published.diagnostics));
  const actions = await connection.sendRequest(lsp.CodeActionRequest.type,
    { textDocument, range: slipFound.range, context: { diagnostics: [slipFound] } });
  assert.equal(actions.length, 1);
  assert.equal(actions[0].kind, lsp.CodeActionKind.QuickFix);
  assert.deepEqual(actions[0].edit.changes[uri].map((e) => e.newText), ['<>']);
  await connection.sendNotification(lsp.DidChangeTextDocumentNotification.type, {
    textDocument: { uri, version: 5 }, contentChanges: [{ text: example }],
  });
  assert.deepEqual((await nextDiagnostics()).diagnostics, []);
}

test('garbage on the wire gets a parse error, not a crash', { timeout: 30000 }, async (t) => {
  const child = spawn(serverPath, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  t.after(() => { if (child.exitCode === null) child.kill(); });
  let output = '';
  child.stdout.on('data', (chunk) => { output += chunk.toString('utf8'); });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  const frame = (body) => `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;
  child.stdin.write('this is not a header\r\n\r\n');
  child.stdin.write(frame('{"jsonrpc":"2.0","id":1,"method":'));
  child.stdin.write(frame('{"jsonrpc":"2.0","id":2,"method":"shutdown"}'));
  child.stdin.end();
  // The input ends without exit: status 1, as the protocol says.
  assert.equal(await exited, 1);
  const bodies = output.split(/Content-Length: \d+\r\n\r\n/).filter((b) => b).map((b) => JSON.parse(b));
  assert.deepEqual(bodies.map((b) => b.error && b.error.code), [-32700, -32700, -32002]);
  assert.deepEqual(bodies.map((b) => b.id), [null, null, 2]);
});
