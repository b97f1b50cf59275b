// Writes the shipped examples, each with its device model when it has one,
// as a script the page loads with a <script> tag:
//   node wrapExamples.js OUTPUT EXAMPLE.bas...
'use strict';
const fs = require('fs');
const path = require('path');

const [output, ...scripts] = process.argv.slice(2);
const examples = scripts.sort().map((script) => {
  const model = script.replace(/\.(bas|BAS)$/, '.model.json');
  return {
    name: path.basename(script),
    script: fs.readFileSync(script, 'utf8'),
    model: fs.existsSync(model) ? fs.readFileSync(model, 'utf8') : '',
  };
});
fs.writeFileSync(output, '// Generated from examples/ by wrapExamples.js.\n' +
  `globalThis.tarvexExamples = ${JSON.stringify(examples, null, 1)};\n`);
