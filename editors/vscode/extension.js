// Starts tarvexls for Tarvex scripts and connects VS Code to it over
// standard input and output; offers the compile and check tasks (tasks.js);
// debug sessions of type "tarvex" run tarvexrun --dap the same way.
'use strict';

const vscode = require('vscode');
const { LanguageClient, TransportKind } = require('vscode-languageclient/node');
const { registerTasks } = require('./tasks');

let client;

function activate(context) {
  const settings = vscode.workspace.getConfiguration('tarvex');
  const server = {
    command: settings.get('server.path', 'tarvexls'),
    args: settings.get('server.args', []),
    transport: TransportKind.stdio,
  };
  const clientOptions = {
    documentSelector: [
      { scheme: 'file', language: 'tarvex' },
      { scheme: 'untitled', language: 'tarvex' },
    ],
  };
  client = new LanguageClient('tarvex', 'Tarvex language server', server, clientOptions);
  context.subscriptions.push(
    vscode.commands.registerCommand('tarvex.restartServer', () => client.restart()));
  registerTasks(vscode, context);
  context.subscriptions.push(
    vscode.debug.registerDebugAdapterDescriptorFactory('tarvex', {
      createDebugAdapterDescriptor() {
        const program = vscode.workspace.getConfiguration('tarvex').get('debugger.path', 'tarvexrun');
        return new vscode.DebugAdapterExecutable(program, ['--dap']);
      },
    }));
  return client.start();
}

function deactivate() {
  return client ? client.stop() : undefined;
}

module.exports = { activate, deactivate };
