'use strict';
// lookupRange: each address lies in its range, the addresses just outside
// answer differently, and first and last are written as canonical text. The
// IPv4 ranges are held against the reference in agreement.test.js; this
// covers IPv6 too, by the property alone.
const assert = require('node:assert');
const net = require('node:net');
const { test } = require('node:test');
const vantelric = require('vantelric');
const support = require('./support.js');

support.installedPackage();

// --- IPv6 text, independently of the addon's inet_ntop -----------------------

function parse6(text) {
  let head = text;
  let tail = [];
  const v4 = /^(.*:)(\d+\.\d+\.\d+\.\d+)$/.exec(text);
  if (v4) {
    const parts = v4[2].split('.').map(Number);
    head = `${v4[1]}0:0`;
    tail = [(parts[0] << 8) | parts[1], (parts[2] << 8) | parts[3]];
  }
  const [left, right] = head.split('::');
  const groups = (part) => (part ? part.split(':').map((group) => parseInt(group, 16)) : []);
  let words = groups(left);
  if (right !== undefined) {
    const rest = groups(right);
    words = [...words, ...Array(8 - words.length - rest.length).fill(0), ...rest];
  }
  if (tail.length) words.splice(6, 2, ...tail);
  return words.reduce((value, word) => (value << 16n) | BigInt(word), 0n);
}

// RFC 5952: lower case, no leading zeros, the longest run of two or more
// zero groups (the first of equal runs) as "::", and an IPv4-mapped address
// with its IPv4 part dotted (section 5).
function format6(value) {
  const words = [];
  for (let i = 7; i >= 0; i--) words.push(Number((value >> BigInt(16 * i)) & 0xffffn));
  if (words.slice(0, 6).join() === '0,0,0,0,0,65535') {
    return `::ffff:${words[6] >> 8}.${words[6] & 255}.${words[7] >> 8}.${words[7] & 255}`;
  }
  let best = [-1, 0];
  for (let i = 0; i < 8;) {
    let j = i;
    while (j < 8 && words[j] === 0) j++;
    if (j - i > best[1] && j - i >= 2) best = [i, j - i];
    i = j === i ? i + 1 : j;
  }
  const hex = words.map((word) => word.toString(16));
  if (best[0] < 0) return hex.join(':');
  return `${hex.slice(0, best[0]).join(':')}::${hex.slice(best[0] + best[1]).join(':')}`;
}

function value4(text) {
  return BigInt(text.split('.').reduce((value, part) => value * 256 + Number(part), 0));
}

function format4(value) {
  return [24n, 16n, 8n, 0n].map((shift) => Number((value >> shift) & 255n)).join('.');
}

// The answer of the address `value` of the family of `text`, or undefined
// past the family's ends.
function answerAt(value, version) {
  const top = version === 4 ? (1n << 32n) - 1n : (1n << 128n) - 1n;
  if (value < 0n || value > top) return undefined;
  return vantelric.lookup(version === 4 ? format4(value) : format6(value));
}

test('each address lies in its range, whose neighbours answer differently', () => {
  const texts = [];
  for (const name of ['province.txt', 'city.txt', 'carrier.txt']) {
    const rows = support.rows(name);
    for (let i = 0; i < rows.length; i += 199) {
      const [start, end] = rows[i];
      for (const value of [start - 1, start, end, end + 1]) {
        if (value < 0 || value > 0xffffffff) continue;
        texts.push(support.dotted(value), ...support.carrying(value));
      }
    }
  }
  texts.push('0.0.0.0', '255.255.255.255', '::', '::1', '240e::1', '2001:db8::1', 'fe80::1',
    'ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff', '::ffff:0.0.0.0', '::ffff:255.255.255.255',
    '2002::', '2002:ffff:ffff:ffff:ffff:ffff:ffff:ffff', '64:ff9b::', '2001::');
  let checked = 0;
  for (const text of texts) {
    const { location, first, last } = vantelric.lookupRange(text);
    const name = support.named(text);
    assert.strictEqual(location, vantelric.lookup(text), name);
    const version = net.isIPv4(text) ? 4 : 6;
    assert.ok(version === 4 ? net.isIPv4(first) && net.isIPv4(last) : net.isIPv6(first) && net.isIPv6(last), name);
    const read = version === 4 ? value4 : parse6;
    const format = version === 4 ? format4 : format6;
    const [low, high, at] = [read(first), read(last), read(text.trim())];
    assert.strictEqual(first, format(low), `${name}: first written canonically`);
    assert.strictEqual(last, format(high), `${name}: last written canonically`);
    assert.ok(low <= at && at <= high, `${name} in ${first} to ${last}`);
    assert.strictEqual(answerAt(low, version), location, `${name}: ${first}`);
    assert.strictEqual(answerAt(high, version), location, `${name}: ${last}`);
    assert.notStrictEqual(answerAt(low - 1n, version), location, `${name}: before ${first}`);
    assert.notStrictEqual(answerAt(high + 1n, version), location, `${name}: after ${last}`);
    checked++;
  }
  assert.ok(checked > 2000, `${checked} ranges`);
});

test('lookupRange gives a frozen object of the location and two strings', () => {
  const range = vantelric.lookupRange('::ffff:1.2.3.4');
  assert.ok(Object.isFrozen(range));
  assert.deepStrictEqual(Object.keys(range), ['location', 'first', 'last']);
  assert.ok(range.first.startsWith('::ffff:'), range.first);
});
