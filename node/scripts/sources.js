'use strict';
// The project's own sources that the addon is built from, copied into the
// package (deps/vantelric/) so that a packed package builds on its own.
//
// usage: node scripts/sources.js copy|remove
//
// Inside the repository (this folder is its node/), `copy` copies afresh what
// binding.gyp builds: the C interface and the core it needs (capi/, tables/,
// lookup/, platform/: their .cpp and .h files), its header, the range texts
// (data/*.txt) and the licences (LICENSE, data/SOURCES.md); `remove` removes
// the copy again. npm runs `copy` before it packs the package (`prepare`:
// npm pack, and npm install --install-links of the folder) and `remove` after
// npm pack; scripts/build.js runs `copy` before every build from the
// repository, so such a build always takes the repository's sources as they
// are. Outside the repository (an installed package) both do nothing: the
// copy the package came with is its sources.
const fs = require('node:fs');
const path = require('node:path');

const packageFolder = path.resolve(__dirname, '..');
const repository = path.resolve(packageFolder, '..');
const copyFolder = path.join(packageFolder, 'deps', 'vantelric');

// The folders whose sources are copied whole, and the single files.
const sourceFolders = ['capi', 'tables', 'lookup', 'platform'];
const sourceFile = /\.(cpp|h)$/;
const singleFiles = ['include/vantelric_c.h', 'LICENSE', 'data/SOURCES.md'];

// Whether this folder is the repository's node/, beside the sources.
function inRepository() {
  return fs.existsSync(path.join(repository, 'capi', 'vantelric_c.cpp')) &&
    fs.existsSync(path.join(repository, 'include', 'vantelric_c.h'));
}

function copyFile(relative) {
  const target = path.join(copyFolder, relative);
  fs.mkdirSync(path.dirname(target), { recursive: true });
  fs.copyFileSync(path.join(repository, relative), target);
}

function copy() {
  fs.rmSync(copyFolder, { recursive: true, force: true });
  for (const folder of sourceFolders) {
    for (const name of fs.readdirSync(path.join(repository, folder))) {
      if (sourceFile.test(name)) copyFile(path.join(folder, name));
    }
  }
  for (const name of fs.readdirSync(path.join(repository, 'data'))) {
    if (name.endsWith('.txt')) copyFile(path.join('data', name));
  }
  for (const relative of singleFiles) copyFile(relative);
}

function main(argv) {
  const [command, ...rest] = argv;
  if (rest.length > 0 || (command !== 'copy' && command !== 'remove')) {
    process.stderr.write('usage: node scripts/sources.js copy|remove\n');
    return 2;
  }
  if (!inRepository()) return 0;
  if (command === 'copy') {
    copy();
  } else {
    fs.rmSync(path.join(packageFolder, 'deps'), { recursive: true, force: true });
  }
  return 0;
}

if (require.main === module) process.exitCode = main(process.argv.slice(2));

module.exports = { copy, inRepository };
