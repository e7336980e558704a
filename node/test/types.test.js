'use strict';
// index.d.ts declares exactly the package's calls, and TypeScript accepts
// their use (and refuses their misuse) from CommonJS and from ES modules.
// TypeScript is not a dependency of the package: scripts/test-node.sh
// installs it beside it for this test.
const assert = require('node:assert');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const vantelric = require('vantelric');
const support = require('./support.js');

test('index.d.ts declares exactly the calls the package has', () => {
  const declarations = fs.readFileSync(path.join(support.installedPackage(), 'index.d.ts'), 'utf8');
  const declared = [...declarations.matchAll(/^export function (\w+)\(/gm)].map((match) => match[1]);
  assert.deepStrictEqual(declared.sort(), Object.keys(vantelric).sort());
  for (const name of declared) assert.strictEqual(typeof vantelric[name], 'function', name);
});

let compiler;
try {
  compiler = require.resolve('typescript/bin/tsc');
} catch {
  compiler = null;
}

test('TypeScript compiles the uses of the types and refuses their misuses', {
  skip: compiler === null && 'TypeScript is not installed beside the package (scripts/test-node.sh installs it)',
}, () => {
  const ran = childProcess.spawnSync(process.execPath, [compiler, '--noEmit', '--strict',
    '--module', 'node16', '--moduleResolution', 'node16', '--target', 'es2022',
    path.join(__dirname, 'types', 'check.cts'), path.join(__dirname, 'types', 'check.mts')],
  { encoding: 'utf8' });
  assert.strictEqual(ran.status, 0, `tsc:\n${ran.stdout}${ran.stderr}`);
});
