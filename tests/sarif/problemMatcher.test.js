// The problem matcher for CI systems (packaging/tarvexcheck-problem-matcher.json)
// applied to tarvexcheck's text output, line by line as a CI runner applies
// it: every finding is matched, with the file, line, column, severity,
// message and code of the --json output, and nothing else is.
//
// TARVEXCHECK names the program (CTest sets it).
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const root = path.resolve(__dirname, '../..');
const checker = process.env.TARVEXCHECK || path.join(root, 'build/test/tarvexcheck');
const matcherFile = path.join(root, 'packaging/tarvexcheck-problem-matcher.json');

test('the matcher reads every finding of the text output', () => {
  const matcher = JSON.parse(fs.readFileSync(matcherFile, 'utf8')).problemMatcher[0];
  assert.equal(matcher.owner, 'tarvexcheck');
  const pattern = matcher.pattern[0];
  const regexp = new RegExp(pattern.regexp);
  const files = fs.readdirSync(path.join(root, 'tests/check')).filter((f) => f.endsWith('.bas'))
    .map((f) => path.join('tests/check', f)).concat(['tests/check/no such file.bas']);
  const text = spawnSync(checker, ['--size', ...files], { cwd: root, encoding: 'utf8' });
  const json = spawnSync(checker, ['--json', ...files], { cwd: root, encoding: 'utf8' });
  const findings = JSON.parse(json.stdout);
  assert.ok(findings.length > 5);
  const lines = text.stdout.split('\n').filter((l) => l !== '');
  const matched = lines.map((l) => regexp.exec(l)).filter((m) => m !== null);
  // The size lines (one per file that compiles) are not findings.
  assert.ok(lines.length > matched.length);
  assert.equal(matched.length, findings.length);
  matched.forEach((m, i) => {
    const f = findings[i];
    assert.equal(m[pattern.file], f.file);
    assert.equal(Number(m[pattern.line]), f.line);
    assert.equal(Number(m[pattern.column]), f.column);
    assert.equal(m[pattern.severity], f.severity);
    assert.equal(m[pattern.message], f.message);
    assert.equal(m[pattern.code], f.code);
  });
});
