// The page's highlighter (highlight.js, a small reader of the generated
// grammar) against vscode-textmate, the tokenizer editors use, with the same
// grammar: on every example and script test, each character gets the same
// scope (the innermost one that is not punctuation, as the page colours it).
// It uses the client libraries of the editor tests (`npm ci` in
// editors/vscode/test; .ci/run does it) and is skipped without them.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..', '..');
const modules = path.join(root, 'editors/vscode/test/node_modules');
// The editor tests' loader of the grammar into vscode-textmate.
const editorGrammar = path.join(root, 'editors/vscode/test/tarvexGrammar.js');
const highlight = require(path.join(root, 'playground/highlight.js'));

function filesUnder(folder, pattern) {
  const found = [];
  for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) found.push(...filesUnder(full, pattern));
    else if (pattern.test(entry.name)) found.push(full);
  }
  return found.sort();
}

// The scope the page colours a character by: the innermost one that is not
// punctuation, or null.
function shown(scope) {
  return scope && !scope.startsWith('punctuation.') ? scope : null;
}

test('the page highlights every example and script test as vscode-textmate does', async (t) => {
  if (!fs.existsSync(path.join(modules, 'vscode-textmate'))) {
    t.skip('no vscode-textmate: npm ci in editors/vscode/test');
    return;
  }
  const { grammarPath, loadGrammar, textmate } = require(editorGrammar);
  const grammar = await loadGrammar();
  const rules = highlight.compile(JSON.parse(fs.readFileSync(grammarPath, 'utf8')));
  const files = [...filesUnder(path.join(root, 'examples'), /\.bas$/i),
    ...filesUnder(path.join(root, 'tests', 'scripts'), /\.bas$/)];
  const differences = [];
  let coloured = 0;
  for (const file of files) {
    // The page's editor holds text with LF line ends.
    const text = fs.readFileSync(file, 'utf8').replace(/\r\n?/g, '\n');
    const page = highlight.scopeLines(rules, text);
    let stack = textmate.INITIAL;
    text.split('\n').forEach((line, index) => {
      const result = grammar.tokenizeLine(line, stack);
      stack = result.ruleStack;
      for (const token of result.tokens) {
        const scopes = token.scopes.slice(1).filter((s) => shown(s));
        const expected = scopes.length ? scopes[scopes.length - 1] : null;
        for (let i = token.startIndex; i < Math.min(token.endIndex, line.length); ++i) {
          const actual = shown(page[index][i]);
          if (actual !== expected && differences.length < 20) {
            differences.push(`${path.relative(root, file)}:${index + 1}:${i + 1} ` +
              `${JSON.stringify(line[i])}: page ${actual}, vscode-textmate ${expected}`);
          }
          if (actual) ++coloured;
        }
      }
    });
  }
  assert.deepStrictEqual(differences, []);
  assert.ok(coloured > 1000, `${coloured} characters coloured`);
});

test('markup text escapes what would end an element or a quoted attribute', () => {
  const message = '"next" expected: found <end> & more';
  const escaped = highlight.escapeHtml(message);
  assert.strictEqual(escaped, '&quot;next&quot; expected: found &lt;end&gt; &amp; more');
  assert.ok(!/["<>]/.test(escaped));
});
