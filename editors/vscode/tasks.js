// The tasks the extension offers for a script: compile it with tarvexc (the
// image beside it, named as tarvexc names it) and check it with tarvexcheck,
// whose findings the problem matcher $tarvexcheck puts into the Problems view.
//
// Kept apart from extension.js and given the vscode module as an argument,
// so that the editor tests build the tasks with a stand-in for it.
'use strict';

const path = require('path');

const taskType = 'tarvex';
const actions = ['compile', 'check'];

// The task of one action on one script (an absolute path). settings.get is
// the configuration reader of the section "tarvex".
function scriptTask(vscode, action, file, settings) {
  const program = action === 'compile'
    ? settings.get('compiler.path', 'tarvexc')
    : settings.get('checker.path', 'tarvexcheck');
  const definition = { type: taskType, action, file };
  // tarvexc names the image after the source name it is given, so it runs in
  // the script's folder on the bare name: the image lands beside the script.
  // tarvexcheck is given the full path, which its finding lines repeat, so
  // that the matcher finds the file wherever the task runs.
  const argument = action === 'compile' ? path.basename(file) : file;
  const execution = new vscode.ProcessExecution(program, [argument], { cwd: path.dirname(file) });
  // tarvexc's own error line carries no file name; the checker's lines do,
  // and the checker reports the compiler's errors too.
  const matchers = action === 'check' ? ['$tarvexcheck'] : [];
  const task = new vscode.Task(definition, vscode.TaskScope.Workspace, `${action} ${path.basename(file)}`,
    'tarvex', execution, matchers);
  task.group = action === 'compile' ? vscode.TaskGroup.Build : vscode.TaskGroup.Test;
  return task;
}

// The tasks for the script of the active editor: none when it shows no
// script saved in a file.
function scriptTasks(vscode, document, settings) {
  if (!document || document.languageId !== 'tarvex' || document.uri.scheme !== 'file') return [];
  return actions.map((action) => scriptTask(vscode, action, document.uri.fsPath, settings));
}

// A task of tasks.json ({"type": "tarvex", "action": ..., "file": ...}),
// given its execution; undefined for one that names no known action or file.
function resolveScriptTask(vscode, task, settings) {
  const { action } = task.definition;
  let { file } = task.definition;
  if (!actions.includes(action) || typeof file !== 'string' || file === '') return undefined;
  // A relative path names a file of the task's workspace folder.
  if (!path.isAbsolute(file) && task.scope && task.scope.uri) file = path.join(task.scope.uri.fsPath, file);
  const resolved = scriptTask(vscode, action, file, settings);
  // The definition must stay the object tasks.json gave.
  return new vscode.Task(task.definition, task.scope || vscode.TaskScope.Workspace, resolved.name, 'tarvex',
    resolved.execution, resolved.problemMatchers);
}

function registerTasks(vscode, context) {
  const settings = () => vscode.workspace.getConfiguration('tarvex');
  context.subscriptions.push(vscode.tasks.registerTaskProvider(taskType, {
    provideTasks: () => {
      const editor = vscode.window.activeTextEditor;
      return scriptTasks(vscode, editor && editor.document, settings());
    },
    resolveTask: (task) => resolveScriptTask(vscode, task, settings()),
  }));
}

module.exports = { scriptTask, scriptTasks, resolveScriptTask, registerTasks, taskType };
