'use strict';
// Builds the addon (npm runs this at install): node-gyp rebuild, with the
// node-gyp that npm bundles, from the sources in deps/vantelric/ (copied
// afresh from the repository first when this is the repository's node/).
//
// npm installs a folder outside the project (`npm install PATH/TO/node`) as a
// link to it, without its dependencies; this then has npm install the one it
// builds with, node-addon-api, into the folder first.
//
// node-gyp builds against the headers of the Node.js that runs it. Unless
// npm is told where they are (npm's `nodedir` setting), node-gyp downloads
// them; where they lie beside this Node.js itself (PREFIX/include/node, as
// Linux distributions' packages install them) and are of its version, they
// are taken from there instead, so that the build needs no network.
const childProcess = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const sources = require('./sources.js');

const packageFolder = path.resolve(__dirname, '..');

// The prefix whose include/node holds this Node.js's own headers, or null.
function ownHeaders() {
  const prefix = path.resolve(path.dirname(process.execPath), '..');
  let header;
  try {
    header = fs.readFileSync(path.join(prefix, 'include', 'node', 'node_version.h'), 'utf8');
  } catch {
    return null;
  }
  const part = (name) => (header.match(new RegExp(`#define NODE_${name}_VERSION (\\d+)`)) || [])[1];
  const version = `v${part('MAJOR')}.${part('MINOR')}.${part('PATCH')}`;
  return version === process.version ? prefix : null;
}

// Runs a program in the package's folder; its exit status, 1 when it could
// not start or was killed.
function run(what, command, args) {
  const ran = childProcess.spawnSync(command, args, { cwd: packageFolder, stdio: 'inherit' });
  if (ran.error) process.stderr.write(`vantelric: cannot run ${what}: ${ran.error.message}\n`);
  return ran.status === null ? 1 : ran.status;
}

function hasAddonApi() {
  try {
    require.resolve('node-addon-api/package.json', { paths: [packageFolder] });
    return true;
  } catch {
    return false;
  }
}

function main() {
  if (sources.inRepository()) sources.copy();
  if (!hasAddonApi()) {
    const npm = process.env.npm_execpath;
    if (!npm) {
      process.stderr.write('vantelric: node-addon-api is missing: run npm install in this folder\n');
      return 1;
    }
    const status = run('npm', process.execPath, [npm, 'install', '--no-save', '--no-package-lock',
      '--ignore-scripts', '--no-audit', '--no-fund']);
    if (status !== 0) return status;
  }
  const args = ['rebuild'];
  if (!process.env.npm_config_nodedir) {
    const prefix = ownHeaders();
    if (prefix !== null) args.push(`--nodedir=${prefix}`);
  }
  if (!process.env.npm_config_jobs) {
    args.push(`--jobs=${Math.min(4, os.availableParallelism?.() ?? os.cpus().length)}`);
  }
  // npm names its own node-gyp to the scripts it runs; elsewhere, the one on PATH.
  const nodeGyp = process.env.npm_config_node_gyp;
  return nodeGyp
    ? run('node-gyp', process.execPath, [nodeGyp, ...args])
    : run('node-gyp', 'node-gyp', args);
}

process.exitCode = main();
