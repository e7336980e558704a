'use strict';
// The package answers what the vantelric command answers (region, city,
// carrier and range, and which texts are not addresses), and what the
// independent reading of the range texts answers (the names, and each IPv4
// address's range), for every row edge ±1 of the three range texts, random
// addresses, IPv6 texts and texts that are not addresses; through lookup,
// lookupMany and lookupRange alike.
const assert = require('node:assert');
const { before, test } = require('node:test');
const vantelric = require('vantelric');
const support = require('./support.js');

let texts;
let fromCommand;
let fromReference;

before(() => {
  support.installedPackage();
  texts = support.agreementTexts();
  const lineless = texts.filter((text) => !/[\r\n]/.test(text));
  const answered = support.commandAnswers(lineless);
  fromCommand = new Map(lineless.map((text, i) => [text, answered[i]]));
  texts.push(...support.lineTexts);
  const reference = support.referenceAnswers(texts);
  fromReference = new Map(texts.map((text, i) => [text, reference[i]]));
});

// lookup's answer as the others give it: null for "not an address".
function looked(text) {
  try {
    return vantelric.lookup(text);
  } catch (error) {
    if (error.code === 'ERR_VANTELRIC_NOT_AN_ADDRESS') return null;
    throw error;
  }
}

// Checks `got` (a Location or null) against the answers for `text`, naming
// the text; returns the number of differences.
function differences(text, got, how, report) {
  let count = 0;
  const expected = fromReference.get(text);
  const expectedLocation = expected && {
    region: expected.region, city: expected.city, carrier: expected.carrier,
  };
  const gotLocation = got && { region: got.region, city: got.city, carrier: got.carrier };
  if (JSON.stringify(gotLocation) !== JSON.stringify(expectedLocation)) {
    count++;
    report.push(`${how}(${support.named(text)}): ${JSON.stringify(gotLocation)}, the reference: ` +
      `${JSON.stringify(expectedLocation)}`);
  }
  if (fromCommand.has(text)) {
    const answer = fromCommand.get(text);
    const command = answer && { region: answer.region, city: answer.city, carrier: answer.carrier };
    if (JSON.stringify(gotLocation) !== JSON.stringify(command)) {
      count++;
      report.push(`${how}(${support.named(text)}): ${JSON.stringify(gotLocation)}, the command: ` +
        `${JSON.stringify(command)}`);
    }
  }
  return count;
}

function check(report) {
  assert.strictEqual(report.length, 0, `${report.length} differences, the first:\n` +
    report.slice(0, 20).join('\n'));
}

test('the texts cover every kind of answer', () => {
  const answers = [...fromReference.values()];
  assert.ok(texts.length > 150000, `${texts.length} texts`);
  assert.ok(answers.some((a) => a === null), 'texts that are not addresses');
  assert.ok(answers.some((a) => a && a.region === '海外'), 'misses');
  assert.ok(answers.some((a) => a && a.region === '' && a.range === null), 'IPv6 without data');
  assert.ok(answers.some((a) => a && a.city !== '' && a.carrier !== ''), 'full answers');
  assert.ok(answers.some((a) => a && a.region !== '海外' && a.city === ''), 'regions without a city');
  assert.ok(fromCommand.size > 150000, 'the command answered the texts without CR or LF');
});

test('lookup answers each text as the command and the reference do', () => {
  const report = [];
  for (const text of texts) differences(text, looked(text), 'lookup', report);
  check(report);
});

test('lookupMany answers the texts at once as lookup answers each', () => {
  const many = vantelric.lookupMany(texts);
  assert.strictEqual(many.length, texts.length);
  const report = [];
  for (let i = 0; i < texts.length; i++) {
    differences(texts[i], many[i], 'lookupMany', report);
    if (many[i] !== looked(texts[i])) report.push(`lookupMany(${support.named(texts[i])}): not lookup's object`);
  }
  check(report);
});

test('lookupMany answers the same in any order and in calls of any size', () => {
  const shuffled = [...texts];
  const next = support.random(7);
  for (let i = shuffled.length - 1; i > 0; i--) {
    const j = next() % (i + 1);
    [shuffled[i], shuffled[j]] = [shuffled[j], shuffled[i]];
  }
  const report = [];
  for (const size of [1, 2, 4095, 4096, 4097, 10000]) {
    const slice = shuffled.slice(0, Math.min(shuffled.length, size * 3 + 1));
    const answers = [];
    for (let start = 0; start < slice.length; start += size) {
      answers.push(...vantelric.lookupMany(slice.slice(start, start + size)));
    }
    slice.forEach((text, i) => differences(text, answers[i], `lookupMany in calls of ${size}`, report));
  }
  check(report);
});

test('lookupRange gives the range of each address as the command and the reference do', () => {
  const report = [];
  let ranges = 0;
  for (const text of texts) {
    const expected = fromReference.get(text);
    if (expected === null) {
      assert.throws(() => vantelric.lookupRange(text), { code: 'ERR_VANTELRIC_NOT_AN_ADDRESS' },
        support.named(text));
      continue;
    }
    const range = vantelric.lookupRange(text);
    differences(text, range.location, 'lookupRange', report);
    const command = fromCommand.get(text);
    if (command && (range.first !== command.first || range.last !== command.last)) {
      report.push(`lookupRange(${support.named(text)}): ${range.first} to ${range.last}, ` +
        `the command: ${command.first} to ${command.last}`);
    }
    if (expected.range === null) continue;
    ranges++;
    if (range.first !== expected.range[0] || range.last !== expected.range[1]) {
      report.push(`lookupRange(${support.named(text)}): ${range.first} to ${range.last}, ` +
        `the reference: ${expected.range[0]} to ${expected.range[1]}`);
    }
  }
  assert.ok(ranges > 150000, `${ranges} IPv4 ranges`);
  check(report);
});
