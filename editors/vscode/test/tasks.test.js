// The extension's tasks and problem matcher: the tasks are built for the
// script of the active editor with a stand-in for the vscode module, then
// their executions run as VS Code runs them (program, arguments, folder), and
// the contributed matcher is applied to the check task's real output.
//
// TARVEXC and TARVEXCHECK name the programs (CTest sets them).
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const root = path.resolve(__dirname, '../../..');
const extension = path.join(root, 'editors/vscode');
const { scriptTasks, resolveScriptTask } = require(path.join(extension, 'tasks.js'));
const manifest = JSON.parse(fs.readFileSync(path.join(extension, 'package.json'), 'utf8'));
const compiler = process.env.TARVEXC || path.join(root, 'build/test/tarvexc');
const checker = process.env.TARVEXCHECK || path.join(root, 'build/test/tarvexcheck');

// The parts of the vscode module the tasks use, recording what they are given.
const vscode = {
  ProcessExecution: class {
    constructor(process, args, options) { Object.assign(this, { process, args, options }); }
  },
  Task: class {
    constructor(definition, scope, name, source, execution, problemMatchers) {
      Object.assign(this, { definition, scope, name, source, execution, problemMatchers });
    }
  },
  TaskScope: { Workspace: 'workspace' },
  TaskGroup: { Build: 'build', Test: 'test' },
};

function settings(values) {
  return { get: (key, fallback) => (key in values ? values[key] : fallback) };
}

function documentOf(file, languageId = 'tarvex', scheme = 'file') {
  return { languageId, uri: { scheme, fsPath: file } };
}

function run(task) {
  return spawnSync(task.execution.process, task.execution.args,
    { cwd: task.execution.options.cwd, encoding: 'utf8' });
}

function scratch(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvex-tasks-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

test('the tasks of a script: compile with tarvexc, check with tarvexcheck into Problems', () => {
  const file = '/work/scripts/board.bas';
  const [compile, check] = scriptTasks(vscode, documentOf(file), settings({}));
  assert.deepEqual(compile.definition, { type: 'tarvex', action: 'compile', file });
  assert.equal(compile.name, 'compile board.bas');
  assert.equal(compile.source, 'tarvex');
  assert.equal(compile.group, 'build');
  assert.deepEqual([compile.execution.process, compile.execution.args, compile.execution.options.cwd],
    ['tarvexc', ['board.bas'], '/work/scripts']);
  assert.deepEqual(compile.problemMatchers, []);
  assert.deepEqual(check.definition, { type: 'tarvex', action: 'check', file });
  assert.equal(check.group, 'test');
  assert.deepEqual([check.execution.process, check.execution.args], ['tarvexcheck', [file]]);
  assert.deepEqual(check.problemMatchers, ['$tarvexcheck']);

  // The programs from the settings.
  const configured = scriptTasks(vscode, documentOf(file),
    settings({ 'compiler.path': '/opt/t/tarvexc', 'checker.path': '/opt/t/tarvexcheck' }));
  assert.deepEqual(configured.map((t) => t.execution.process), ['/opt/t/tarvexc', '/opt/t/tarvexcheck']);

  // No tasks for other files, unsaved scripts or no editor.
  assert.deepEqual(scriptTasks(vscode, documentOf('/work/notes.txt', 'plaintext'), settings({})), []);
  assert.deepEqual(scriptTasks(vscode, documentOf('Untitled-1', 'tarvex', 'untitled'), settings({})), []);
  assert.deepEqual(scriptTasks(vscode, undefined, settings({})), []);
});

test('a task of tasks.json is resolved, a relative file from its workspace folder', () => {
  const folder = { uri: { fsPath: '/work/project' } };
  const resolved = resolveScriptTask(vscode,
    { definition: { type: 'tarvex', action: 'check', file: 'src/main.bas' }, scope: folder }, settings({}));
  assert.deepEqual(resolved.definition, { type: 'tarvex', action: 'check', file: 'src/main.bas' });
  assert.equal(resolved.scope, folder);
  assert.deepEqual(resolved.execution.args, [path.join('/work/project', 'src/main.bas')]);
  assert.deepEqual(resolved.problemMatchers, ['$tarvexcheck']);
  for (const definition of [{ type: 'tarvex', action: 'run', file: 'a.bas' }, { type: 'tarvex', action: 'check' },
    { type: 'tarvex', action: 'compile', file: '' }]) {
    assert.equal(resolveScriptTask(vscode, { definition, scope: folder }, settings({})), undefined);
  }
  // tasks.json is checked against the contributed definition.
  const [definition] = manifest.contributes.taskDefinitions;
  assert.equal(definition.type, 'tarvex');
  assert.deepEqual(definition.properties.action.enum, ['compile', 'check']);
});

test('the compile task writes the image beside the script', (t) => {
  const dir = scratch(t);
  const file = path.join(dir, 'blink.bas');
  fs.copyFileSync(path.join(root, 'examples/menu.bas'), file);
  const [compile] = scriptTasks(vscode, documentOf(file), settings({ 'compiler.path': compiler }));
  const result = run(compile);
  assert.equal(result.status, 0, result.stdout + result.stderr);
  assert.ok(fs.statSync(path.join(dir, 'BLINK.BIN')).size > 0);
});

test('the problem matcher reads the check task\'s findings, file, line, column and code', (t) => {
  // The contributed matcher is the one shipped for CI systems.
  const [matcher] = manifest.contributes.problemMatchers;
  const shipped = JSON.parse(fs.readFileSync(path.join(root, 'packaging/tarvexcheck-problem-matcher.json'), 'utf8'));
  assert.equal(matcher.name, 'tarvexcheck');
  assert.deepEqual(matcher.pattern, shipped.problemMatcher[0].pattern[0]);

  const dir = scratch(t);
  const file = path.join(dir, 'planted.bas');
  fs.copyFileSync(path.join(root, 'tests/nvim/planted.bas'), file);
  const check = scriptTasks(vscode, documentOf(file), settings({ 'checker.path': checker }))[1];
  const result = run(check);
  assert.equal(result.status, 2, result.stdout + result.stderr);
  const regexp = new RegExp(matcher.pattern.regexp);
  const found = result.stdout.split('\n').filter((l) => l !== '').map((l) => regexp.exec(l));
  assert.equal(found.length, 1, result.stdout);
  const [m] = found;
  assert.ok(m, result.stdout);
  const p = matcher.pattern;
  assert.deepEqual([m[p.file], Number(m[p.line]), Number(m[p.column]), m[p.severity], m[p.code]],
    [file, 16, 21, 'error', 'E19']);
  assert.match(m[p.message], /Malformed expression/);

  // The compile task on the same script fails and writes no image.
  const [compile] = scriptTasks(vscode, documentOf(file), settings({ 'compiler.path': compiler }));
  assert.equal(run(compile).status, 2);
  assert.equal(fs.existsSync(path.join(dir, 'PLANTED.BIN')), false);
});

test('activation registers the task provider, which offers the active script\'s tasks, and the debugger', async () => {
  // extension.js with stand-ins for the editor and the language client.
  const Module = require('node:module');
  const load = Module._load;
  const providers = {};
  const debuggers = {};
  const editorVscode = Object.assign({}, vscode, {
    DebugAdapterExecutable: class {
      constructor(command, args) { Object.assign(this, { command, args }); }
    },
    debug: {
      registerDebugAdapterDescriptorFactory: (type, factory) => { debuggers[type] = factory; return { dispose() {} }; },
    },
    workspace: { getConfiguration: () => settings({}) },
    commands: { registerCommand: () => ({ dispose() {} }) },
    tasks: { registerTaskProvider: (type, provider) => { providers[type] = provider; return { dispose() {} }; } },
    window: { activeTextEditor: { document: documentOf('/work/a.bas') } },
  });
  Module._load = function (request, ...rest) {
    if (request === 'vscode') return editorVscode;
    if (request === 'vscode-languageclient/node') {
      return { LanguageClient: class { start() { return Promise.resolve(); } }, TransportKind: { stdio: 0 } };
    }
    return load.call(this, request, ...rest);
  };
  try {
    const context = { subscriptions: [] };
    await require(path.join(extension, 'extension.js')).activate(context);
    assert.ok(providers.tarvex, 'no task provider for the type tarvex');
    assert.deepEqual(providers.tarvex.provideTasks().map((t) => t.name), ['compile a.bas', 'check a.bas']);
    // Debug sessions of type tarvex run tarvexrun --dap.
    assert.ok(debuggers.tarvex, 'no debug adapter for the type tarvex');
    const adapter = debuggers.tarvex.createDebugAdapterDescriptor({});
    assert.deepEqual([adapter.command, adapter.args], ['tarvexrun', ['--dap']]);
    assert.equal(manifest.contributes.debuggers[0].type, 'tarvex');
  } finally {
    Module._load = load;
  }
});
