// The generated grammar tokenizes the way the compiler reads: checked on a
// fixture line by line, and on every example script against the scopes
// committed in expected/ (TARVEX_UPDATE_EXPECTATIONS=1 rewrites them; review
// the difference before committing it).
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadGrammar, textmate } = require('./tarvexGrammar');

const root = path.resolve(__dirname, '../../..');
const expectedDir = path.join(__dirname, 'expected');


const grammarReady = loadGrammar();

// Each non-blank token of [text] as [line, text without surrounding blanks,
// scopes without the root].
function tokenize(grammar, text) {
  const out = [];
  let stack = textmate.INITIAL;
  text.split(/\r\n|\r|\n/).forEach((line, index) => {
    const result = grammar.tokenizeLine(line, stack);
    for (const token of result.tokens) {
      const piece = line.slice(token.startIndex, token.endIndex).trim();
      if (piece === '') continue;
      out.push([index, piece, token.scopes.slice(1).join(' ')]);
    }
    stack = result.ruleStack;
  });
  return out;
}

test('scopes of the language forms', async () => {
  const grammar = await grammarReady;
  const fixture = [
    '#Tarvex 2, v07',
    'PROCEDURE Blink pin, times ! flash "it"',
    '  FOR i = 1 DownTo $1F step -1 : led_on pin, flash',
    'end',
    's = "a\\tb\\q!" + \'\\x41\' + sys_readkeys()',
    'x = fortune div 2 <= forx mod 3 <> 1x',
    'call_me 1, _  ',
    '  "two',
    'lines"',
  ].join('\n');
  const scopeOf = new Map();
  for (const [line, text, scopes] of tokenize(grammar, fixture)) scopeOf.set(`${line}:${text}`, scopes);
  const expected = {
    '0:#Tarvex 2, v07': 'meta.preprocessor.header.tarvex',
    '1:PROCEDURE': 'storage.type.function.tarvex',
    '1:Blink': 'entity.name.function.tarvex',
    '1:!': 'comment.line.exclamation.tarvex punctuation.definition.comment.tarvex',
    '1:flash "it"': 'comment.line.exclamation.tarvex',
    '2:FOR': 'keyword.control.tarvex',
    '2:DownTo': 'keyword.control.tarvex',
    '2:$1F': 'constant.numeric.hex.tarvex',
    '2:-': 'keyword.operator.tarvex',
    '2::': 'punctuation.separator.statement.tarvex',
    '2:led_on': 'support.function.procedure.tarvex',
    '2:flash': 'support.constant.tarvex',
    '3:end': 'keyword.control.tarvex',
    '4:\\t': 'string.quoted.double.tarvex constant.character.escape.tarvex',
    '4:\\q': 'string.quoted.double.tarvex invalid.illegal.escape.tarvex',
    '4:!': 'string.quoted.double.tarvex',
    '4:\'\\x41\'': 'constant.character.tarvex',
    '4:sys_readkeys': 'support.function.tarvex',
    '5:fortune': '',
    '5:div': 'keyword.operator.word.tarvex',
    '5:<=': 'keyword.operator.tarvex',
    '5:forx': '',
    '5:<>': 'keyword.operator.tarvex',
    '6:_': 'punctuation.separator.continuation.line.tarvex',
    '7:two': 'string.quoted.double.tarvex',
    '8:lines': 'string.quoted.double.tarvex',
  };
  for (const [key, scopes] of Object.entries(expected)) {
    assert.equal(scopeOf.get(key), scopes, key);
  }
  // "1x" is a number and a name, as the lexer reads it.
  assert.equal(scopeOf.get('5:1'), 'constant.numeric.decimal.tarvex');
  assert.equal(scopeOf.get('5:x'), '');
  // The header scope is for the first line only.
  assert.notEqual(tokenize(grammar, 'x = 1\n#Tarvex 2')[3][2], 'meta.preprocessor.header.tarvex');
});

function render(tokens, text) {
  const lines = text.split(/\r\n|\r|\n/);
  const out = [];
  let last = -1;
  for (const [line, piece, scopes] of tokens) {
    if (line !== last) out.push(`${line + 1}: ${lines[line]}`);
    last = line;
    out.push(`  ${JSON.stringify(piece)} ${scopes || '-'}`);
  }
  return out.join('\n') + '\n';
}

test('scopes of the example scripts match the committed expectations', async () => {
  const grammar = await grammarReady;
  const examples = fs.readdirSync(path.join(root, 'examples')).filter((f) => /\.bas$/i.test(f)).sort();
  assert.ok(examples.length >= 5);
  const update = process.env.TARVEX_UPDATE_EXPECTATIONS === '1';
  for (const name of examples) {
    const text = fs.readFileSync(path.join(root, 'examples', name), 'latin1');
    const actual = render(tokenize(grammar, text), text);
    const file = path.join(expectedDir, `${name}.scopes`);
    if (update) fs.writeFileSync(file, actual);
    assert.ok(fs.existsSync(file), `no expectation file ${file}`);
    assert.equal(actual, fs.readFileSync(file, 'utf8'), `${name}: scopes differ from ${file}`);
  }
});
