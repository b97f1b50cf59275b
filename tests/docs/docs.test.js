// The documentation as a reader meets it: README.md and every page of docs/.
//
// - Every code block marked runnable runs against the built programs, in a
//   scratch folder of its page that holds copies of the examples:
//     ```sh runnable        the block runs in bash -e; it must succeed
//     ```console runnable   "$ command" lines, each followed by exactly the
//                           standard output it prints
//     ```tarvex file=NAME   the block is written to NAME first
//   Blocks run in page order, so a later block sees the files of an earlier.
// - Every relative link leads to a file that is installed with the docs
//   (README.md, docs/, examples/: their folders keep their places) and every
//   #anchor to a heading of its page.
//
// TARVEX_BIN names the folder of the built programs (CTest sets it).
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const root = path.resolve(__dirname, '../..');
const bin = process.env.TARVEX_BIN || path.join(root, 'build/test');
const pages = ['README.md'].concat(fs.readdirSync(path.join(root, 'docs')).filter((f) => f.endsWith('.md'))
  .map((f) => 'docs/' + f));
const installed = ['README.md', 'docs/', 'examples/'];

// The fenced blocks of a page: info string, text and the line they start on.
function blocks(text) {
  const found = [];
  const lines = text.split('\n');
  for (let i = 0; i < lines.length; ++i) {
    const open = /^```(.*)$/.exec(lines[i]);
    if (!open) continue;
    const start = i;
    const body = [];
    for (++i; i < lines.length && lines[i] !== '```'; ++i) body.push(lines[i]);
    found.push({ info: open[1].trim(), text: body.join('\n') + '\n', line: start + 1 });
  }
  return found;
}

// GitHub's anchor of a heading: lower case, punctuation dropped, blanks to '-'.
function slug(heading) {
  return heading.trim().toLowerCase().replace(/[^\p{L}\p{N} _-]/gu, '').replace(/ /g, '-');
}

function anchors(file) {
  const text = fs.readFileSync(file, 'utf8').replace(/```[\s\S]*?\n```/g, '');
  return new Set([...text.matchAll(/^#+ (.*)$/gm)].map((m) => slug(m[1])));
}

// A sh block stops at its first failing command; a console command is one
// line whose status the page may show itself ("; echo $?").
function run(command, cwd, stopOnFailure) {
  return spawnSync('bash', [stopOnFailure ? '-eo' : '-o', 'pipefail', '-c', command], {
    cwd,
    encoding: 'utf8',
    env: { ...process.env, PATH: bin + path.delimiter + process.env.PATH, LC_ALL: 'C.UTF-8' },
  });
}

for (const page of pages) {
  const text = fs.readFileSync(path.join(root, page), 'utf8');

  test(`${page}: links lead to installed files and headings`, () => {
    const prose = text.replace(/```[\s\S]*?\n```/g, '');
    for (const [, target] of prose.matchAll(/\]\(([^)\s]+)\)/g)) {
      if (/^[a-z]+:/.test(target)) continue;
      const [file, anchor] = target.split('#');
      const resolved = file === '' ? path.join(root, page) : path.resolve(path.dirname(path.join(root, page)), file);
      const relative = path.relative(root, resolved).split(path.sep).join('/');
      assert.ok(fs.existsSync(resolved), `${page}: ${target} does not exist`);
      const isDir = fs.statSync(resolved).isDirectory();
      assert.ok(installed.some((p) => (relative + (isDir ? '/' : '')).startsWith(p)),
        `${page}: ${target} is not installed with the docs`);
      if (anchor !== undefined) {
        assert.ok(anchors(resolved).has(anchor), `${page}: ${target} names no heading`);
      }
    }
  });

  const runnable = blocks(text).filter((b) => /\brunnable\b|\bfile=/.test(b.info));
  if (runnable.length === 0) continue;
  test(`${page}: runnable blocks run`, () => {
    const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvex-docs-'));
    try {
      for (const f of fs.readdirSync(path.join(root, 'examples'))) {
        if (/\.bas$/i.test(f)) fs.copyFileSync(path.join(root, 'examples', f), path.join(scratch, f));
      }
      for (const block of runnable) {
        const where = `${page} line ${block.line}`;
        const file = /\bfile=(\S+)/.exec(block.info);
        if (file) {
          fs.writeFileSync(path.join(scratch, file[1]), block.text);
        } else if (block.info.startsWith('sh')) {
          const result = run(block.text, scratch, true);
          assert.equal(result.status, 0, `${where}: exit ${result.status}\n${result.stdout}${result.stderr}`);
        } else if (block.info.startsWith('console')) {
          const steps = block.text.split(/^\$ /m).slice(1);
          assert.ok(steps.length > 0, `${where}: no "$ " command`);
          for (const step of steps) {
            const newline = step.indexOf('\n');
            const command = step.slice(0, newline);
            const expected = step.slice(newline + 1);
            const result = run(command, scratch, false);
            assert.equal(result.stdout, expected, `${where}: ${command}\n${result.stderr}`);
          }
        } else {
          assert.fail(`${where}: runnable block of unknown kind ${block.info}`);
        }
      }
    } finally {
      fs.rmSync(scratch, { recursive: true, force: true });
    }
  });
}
