'use strict';
// The package builds what the CMake build builds: the answer data in the
// addon's section vantelric_answers is byte for byte the block in
// libvantelric_c's, both made by capi/build_answer_data.cpp from the same
// range texts; and the addon lets none of the C interface's symbols out.
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const support = require('./support.js');

// The sections of an ELF file (64-bit, little-endian) by name.
function sections(file) {
  const bytes = fs.readFileSync(file);
  assert.strictEqual(bytes.toString('latin1', 0, 4), '\x7fELF', `${file} is not ELF`);
  assert.strictEqual(bytes[4], 2, `${file} is not 64-bit ELF`);
  const sectionsAt = Number(bytes.readBigUInt64LE(0x28));
  const entrySize = bytes.readUInt16LE(0x3a);
  const count = bytes.readUInt16LE(0x3c);
  const namesIndex = bytes.readUInt16LE(0x3e);
  const entry = (i) => {
    const at = sectionsAt + i * entrySize;
    return {
      name: bytes.readUInt32LE(at),
      offset: Number(bytes.readBigUInt64LE(at + 0x18)),
      size: Number(bytes.readBigUInt64LE(at + 0x20)),
    };
  };
  const names = entry(namesIndex);
  const byName = new Map();
  for (let i = 0; i < count; i++) {
    const section = entry(i);
    const nameAt = names.offset + section.name;
    const name = bytes.toString('latin1', nameAt, bytes.indexOf(0, nameAt));
    byName.set(name, bytes.subarray(section.offset, section.offset + section.size));
  }
  return byName;
}

const addon = () => path.join(support.installedPackage(), 'build', 'Release', 'vantelric.node');

test('the addon carries the same answer data as libvantelric_c', () => {
  const mine = sections(addon()).get('vantelric_answers');
  const cmake = sections(support.setting('VANTELRIC_C_LIBRARY')).get('vantelric_answers');
  assert.ok(cmake && cmake.length > 4096, 'libvantelric_c has its section vantelric_answers');
  assert.ok(mine, 'the addon has a section vantelric_answers');
  assert.strictEqual(mine.length, cmake.length, 'the sizes of the blocks');
  assert.ok(mine.equals(cmake), 'the blocks differ');
});

test('the addon exports only what Node.js loads it by', () => {
  const symbols = sections(addon()).get('.dynsym');
  const strings = sections(addon()).get('.dynstr');
  const exported = [];
  // Elf64_Sym: name (4), info (1), other (1), section index (2), value, size.
  for (let at = 0; at + 24 <= symbols.length; at += 24) {
    const bind = symbols[at + 4] >> 4;
    const defined = symbols.readUInt16LE(at + 6) !== 0;
    if (defined && bind !== 0) {
      const nameAt = symbols.readUInt32LE(at);
      exported.push(strings.toString('latin1', nameAt, strings.indexOf(0, nameAt)));
    }
  }
  assert.deepStrictEqual(exported.sort(),
    ['napi_register_module_v1', 'node_api_module_get_api_version_v1']);
});
