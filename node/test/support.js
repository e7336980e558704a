'use strict';
// What the package's tests share: where the repository, the vantelric
// command and the CMake build's C interface are, the texts the tests look up,
// and the answers that the command and the independent reading of the range
// texts (tests/support/reference.py) give for them.
//
// The tests run against the installed package (scripts/test-node.sh installs
// it into a fresh project and runs them there), with
//   VANTELRIC_REPOSITORY  the repository (its data/ and tests/support/)
//   VANTELRIC_COMMAND     the vantelric command, built by CMake
//   VANTELRIC_C_LIBRARY   libvantelric_c.so.1 of the same build
const assert = require('node:assert');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

function setting(name) {
  const value = process.env[name];
  if (!value) throw new Error(`set ${name} (scripts/test-node.sh sets it)`);
  return value;
}

const repository = () => setting('VANTELRIC_REPOSITORY');

// The package's folder as installed, refusing the repository's own node/:
// the tests are of what npm installs.
function installedPackage() {
  const folder = path.dirname(require.resolve('vantelric/package.json'));
  if (path.resolve(folder) === path.resolve(repository(), 'node')) {
    throw new Error('the tests run against an installed package: run scripts/test-node.sh');
  }
  return folder;
}

// --- Addresses -------------------------------------------------------------

function dotted(value) {
  return [value >>> 24, (value >>> 16) & 255, (value >>> 8) & 255, value & 255].join('.');
}

function addressValue(text) {
  return text.split('.').reduce((value, part) => value * 256 + Number(part), 0);
}

// The rows of a range text as [start, end] values (GBK text, CR LF lines).
const rowsOf = new Map();
function rows(name) {
  if (!rowsOf.has(name)) rowsOf.set(name, readRows(name));
  return rowsOf.get(name);
}

function readRows(name) {
  const text = fs.readFileSync(path.join(repository(), 'data', name), 'latin1');
  return text.split('\r\n').filter(Boolean).map((line) => {
    const [start, end] = line.split('\t');
    return [addressValue(start), addressValue(end)];
  });
}

// A small generator of fixed seed (splitmix32): the same texts every run.
function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x9e3779b9) >>> 0;
    let z = state;
    z = Math.imul(z ^ (z >>> 16), 0x85ebca6b) >>> 0;
    z = Math.imul(z ^ (z >>> 13), 0xc2b2ae35) >>> 0;
    return (z ^ (z >>> 16)) >>> 0;
  };
}

function hex16(value) {
  return value.toString(16);
}

// The IPv6 forms that carry an IPv4 address (value): IPv4-mapped in both
// spellings, NAT64, 6to4 and a Teredo client (its last 32 bits inverted).
function carrying(value) {
  const high = value >>> 16;
  const low = value & 0xffff;
  const inverted = ~value >>> 0;
  return [
    `::ffff:${dotted(value)}`,
    `::FFFF:${hex16(high)}:${hex16(low)}`,
    `64:ff9b::${dotted(value)}`,
    `2002:${hex16(high)}:${hex16(low)}::1`,
    `2001:0:4136:e378:8000:63bf:${hex16(inverted >>> 16)}:${hex16(inverted & 0xffff)}`,
  ];
}

// Texts that are not addresses, or are only with care, and IPv6 addresses
// that carry none.
const oddTexts = [
  '', ' ', '\t', '-', 'localhost', '058.67.160.1', '58.67.160', '58.67.160.1.1', '256.1.1.1',
  '58.67.41004', '0x3a.67.160.1', '58.67.160.1 junk', ' 58.67.160.1 ', '\t58.67.160.1\t',
  '+58.67.160.1', '58.67.160.1\0', '\x0058.67.160.1', '58.67.\x00160.1', '5８.67.160.1',
  '58.67.160.1\u00a0', '\uD800', '\uDC00', '58.67.160.1\uD800', '\uDBFF58.67.160.1', '😀',
  `58.67.160.1${' '.repeat(245)}`, `58.67.160.1${' '.repeat(246)}`,
  `${' '.repeat(200)}58.67.160.1${'\t'.repeat(45)}`, `${' '.repeat(200)}58.67.160.1${'\t'.repeat(46)}`,
  `58.67.160.1${' '.repeat(243)}é`, '1'.repeat(257), 'x'.repeat(1 << 20),
  '240e::1', '240e:1::1', '::1', '::', '2001:db8::1', 'fe80::1', 'fe80::1%eth0', '[::1]',
  '58.67.160.1/24', '::ffff:58.67.160.1%1', ':::1', '1::2::3', 'ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff',
  '::ffff:058.67.160.1', '::ffff:58.67.160', '2002:3a43:a001::1:', 'GGGG::1',
];

// Texts with CR or LF inside: the command reads lines, so only the
// independent reading answers these.
const lineTexts = ['58.67.160.1\n', '\n58.67.160.1', '58.67.160.1\r', '58.67\r\n.160.1', '\r', '\n'];

// The texts the agreement tests look up: every row edge ±1 of the three
// range texts, random addresses (uniform, and inside random city rows), the
// IPv6 forms of some of them, and the odd texts; each once.
function agreementTexts() {
  const texts = new Set();
  const values = [];
  for (const name of ['province.txt', 'city.txt', 'carrier.txt']) {
    for (const [start, end] of rows(name)) {
      for (const value of [start - 1, start, end, end + 1]) {
        if (value >= 0 && value <= 0xffffffff) values.push(value);
      }
    }
  }
  const next = random(20240502);
  const cityRows = rows('city.txt');
  for (let i = 0; i < 20000; i++) {
    values.push(next());
    const [start, end] = cityRows[next() % cityRows.length];
    values.push(start + (next() % (end - start + 1)));
  }
  for (const value of values) texts.add(dotted(value));
  for (let i = 0; i < values.length; i += 97) {
    for (const text of carrying(values[i])) texts.add(text);
  }
  for (const text of oddTexts) texts.add(text);
  return [...texts];
}

// --- What the others answer ------------------------------------------------

// Runs `command` with `args`, `input` on standard input; its standard output.
function runFor(command, args, input, options = {}) {
  const ran = childProcess.spawnSync(command, args, {
    input,
    maxBuffer: 1 << 30,
    ...options,
  });
  if (ran.error) throw ran.error;
  assert.strictEqual(ran.status, 0, `${command} ${args.join(' ')}: ${ran.stderr}`);
  return ran.stdout;
}

// What `vantelric --batch --format jsonl --fields ...` answers for each text
// (none with CR or LF): {region, city, carrier, first, last} (the names
// empty for an IPv6 address without data), or null for a text that is not
// an address.
function commandAnswers(texts) {
  const input = Buffer.from(texts.map((text) => `${text}\n`).join(''), 'utf8');
  const lines = runFor(setting('VANTELRIC_COMMAND'),
    ['--batch', '-', '--format', 'jsonl', '--fields', 'region,city,carrier,first,last'], input)
    .toString('utf8').split('\n');
  assert.strictEqual(lines.pop(), '');
  assert.strictEqual(lines.length, texts.length, 'the command answered another number of lines');
  return lines.map((line) => {
    const { error, ...answer } = JSON.parse(line);
    // "no data": an IPv6 address whose answer is unknown, still an address.
    assert.ok([undefined, 'not an address', 'no data'].includes(error), line);
    return error === 'not an address' ? null : answer;
  });
}

// What tests/support/reference.py, the independent reading of the range
// texts, answers for each text: {region, city, carrier, range} (range:
// [first, last] for an IPv4 address, else null), or null for a text that is
// not an address.
function referenceAnswers(texts) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vantelric-reference-'));
  try {
    const input = path.join(folder, 'texts.jsonl');
    fs.writeFileSync(input, texts.map((text) => `${JSON.stringify(text)}\n`).join(''));
    const lines = runFor('/usr/bin/python3', [path.join(__dirname, 'reference_answers.py'),
      repository(), input], undefined).toString('utf8').split('\n');
    assert.strictEqual(lines.pop(), '');
    assert.strictEqual(lines.length, texts.length, 'the reference answered another number of texts');
    return lines.map((line) => JSON.parse(line));
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

// A text as a test names it: short, with its odd characters escaped.
function named(text) {
  const shown = text.length > 60 ? `${text.slice(0, 60)}… (${text.length} characters)` : text;
  return JSON.stringify(shown);
}

module.exports = {
  agreementTexts,
  carrying,
  commandAnswers,
  dotted,
  installedPackage,
  lineTexts,
  named,
  oddTexts,
  random,
  referenceAnswers,
  repository,
  rows,
  setting,
};
