// tarvexcheck --format sarif against the published SARIF 2.1.0 JSON schema
// (the schema file shipped in @microsoft/jest-sarif, validated with ajv), on
// every checker fixture and example, and held to the plain JSON output: the
// same findings, in the same order, at the same lines.
//
// TARVEXCHECK names the program (CTest sets it).
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const Ajv = require('ajv');

const root = path.resolve(__dirname, '../..');
const checker = process.env.TARVEXCHECK || path.join(root, 'build/test/tarvexcheck');
const schema = require('@microsoft/jest-sarif/lib/schemas/sarif-2.1.0-rtm.5.json');

const ajv = new Ajv({ schemaId: 'auto', allErrors: true });
ajv.addMetaSchema(require('ajv/lib/refs/json-schema-draft-04.json'));
const validate = ajv.compile(schema);

function run(args, cwd) {
  const result = spawnSync(checker, args, { cwd, encoding: 'utf8' });
  assert.equal(result.error, undefined);
  return result;
}

function scripts() {
  const fixtures = fs.readdirSync(path.join(root, 'tests/check')).filter((f) => f.endsWith('.bas'))
    .map((f) => path.join('tests/check', f));
  const examples = fs.readdirSync(path.join(root, 'examples')).filter((f) => /\.bas$/i.test(f))
    .map((f) => path.join('examples', f));
  return fixtures.concat(examples);
}

test('every fixture and example gives a valid log with the findings of --json', () => {
  const files = scripts();
  assert.ok(files.length > 10);
  const sarif = run(['--format', 'sarif', ...files], root);
  const json = run(['--json', ...files], root);
  assert.equal(sarif.status, json.status);
  const log = JSON.parse(sarif.stdout);
  assert.ok(validate(log), JSON.stringify(validate.errors, null, 2));
  assert.equal(log.version, '2.1.0');
  const findings = JSON.parse(json.stdout);
  const results = log.runs[0].results;
  assert.ok(findings.length > 5);
  assert.equal(results.length, findings.length);
  const ruleIds = new Set(log.runs[0].tool.driver.rules.map((r) => r.id));
  assert.ok(ruleIds.has('T100'));
  findings.forEach((f, i) => {
    const r = results[i];
    assert.equal(r.ruleId, f.code);
    assert.equal(r.level, f.severity);
    assert.equal(r.message.text, f.message);
    const location = r.locations[0].physicalLocation;
    assert.equal(location.artifactLocation.uri, f.file);
    assert.equal(location.region.startLine, f.line);
    // Every fixture is ASCII: code points and bytes count alike.
    assert.equal(location.region.startColumn, f.column);
  });
});

test('names and columns outside ASCII, a clean run and an unreadable file', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvex-sarif-'));
  try {
    // "é" takes two bytes: the undeclared call starts at byte 6, code point 5.
    fs.writeFileSync(path.join(dir, 'my board.bas'), 'x = "é" : target_erse 1\n');
    fs.writeFileSync(path.join(dir, 'clean.bas'), 'x = 1\n');
    const bytes = run(['--json', 'my board.bas'], dir);
    const byteColumn = JSON.parse(bytes.stdout)[0].column;
    const result = run(['--format=sarif', 'my board.bas', 'missing.bas'], dir);
    assert.equal(result.status, 2);
    const log = JSON.parse(result.stdout);
    assert.ok(validate(log), JSON.stringify(validate.errors, null, 2));
    const [call, missing] = log.runs[0].results;
    assert.equal(call.locations[0].physicalLocation.artifactLocation.uri, 'my%20board.bas');
    assert.equal(call.locations[0].physicalLocation.region.startColumn, byteColumn - 1);
    assert.equal(missing.ruleId, 'F1');

    const clean = run(['--format', 'sarif', 'clean.bas'], dir);
    assert.equal(clean.status, 0);
    const cleanLog = JSON.parse(clean.stdout);
    assert.ok(validate(cleanLog), JSON.stringify(validate.errors, null, 2));
    assert.deepEqual(cleanLog.runs[0].results, []);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('the schema rejects a broken log, so the check above can fail', () => {
  assert.equal(validate({ version: '2.1.0', runs: [{ results: [] }] }), false);
  assert.equal(validate({ version: '2.0.0', runs: [] }), false);
});
