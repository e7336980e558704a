'use strict';
// The examples of the README's Node.js section show what the installed
// package does: each `$ node ...` command prints the lines shown under it,
// and each line `EXPRESSION;  // RESULT` of a js block gives RESULT (as
// util.inspect shows it on one line) or throws it (`Name: message`).
const assert = require('node:assert');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const util = require('node:util');
const vm = require('node:vm');
const support = require('./support.js');

// The fenced blocks of the README's Node.js section: {language, lines, line}.
function blocks() {
  const readme = fs.readFileSync(path.join(support.repository(), 'README.md'), 'utf8').split('\n');
  const start = readme.indexOf('## Node.js');
  assert.ok(start >= 0, 'the README has a Node.js section');
  const found = [];
  let block = null;
  for (let i = start + 1; i < readme.length && !readme[i].startsWith('## '); i++) {
    const line = readme[i];
    if (line.startsWith('```')) {
      if (block) found.push(block);
      block = block ? null : { language: line.slice(3), lines: [], line: i + 2 };
    } else if (block) {
      block.lines.push(line);
    }
  }
  return found;
}

// The project the package is installed in, where the commands run.
const project = () => path.resolve(support.installedPackage(), '..', '..');

test('the commands print what the README shows', () => {
  let ran = 0;
  for (const block of blocks().filter((b) => b.language === '')) {
    let command = null;
    const transcripts = [];
    for (const line of block.lines) {
      if (line.startsWith('$ ')) {
        command = { text: line.slice(2), shown: [] };
        transcripts.push(command);
      } else if (command) {
        command.shown.push(line);
      }
    }
    for (const { text, shown } of transcripts) {
      assert.match(text, /^node /, `README: only node commands here: ${text}`);
      const printed = childProcess.execFileSync('bash', ['-c', text], { cwd: project(), encoding: 'utf8' });
      assert.deepStrictEqual(printed.split('\n').slice(0, -1), shown, text);
      ran++;
    }
  }
  assert.ok(ran > 0, 'no command was run');
});

test('the examples give what the README shows', () => {
  const context = vm.createContext({ require: (name) => require(name) });
  let checked = 0;
  for (const block of blocks().filter((b) => b.language === 'js')) {
    block.lines.forEach((line, i) => {
      const where = `README.md:${block.line + i}: ${line}`;
      const example = /^(.*?;)\s*\/\/ (.*)$/.exec(line);
      if (!example || /^(const|let|import) /.test(example[1])) {
        // A declaration, or a line without a result shown: run it as it is.
        if (line.trim()) vm.runInContext(line.replace(/^const /, 'globalThis.'), context);
        return;
      }
      let given;
      try {
        given = util.inspect(vm.runInContext(example[1], context), { breakLength: Infinity });
      } catch (error) {
        given = `${error.name}: ${error.message}`;
      }
      assert.strictEqual(given, example[2], where);
      checked++;
    });
  }
  assert.ok(checked >= 5, `${checked} examples checked`);
});
