'use strict';
// The calls' contract: the answers' shape and sharing, the errors, and bad
// input (wrong types, NULs, lone surrogates, very long texts). What each
// address answers is held against the command in agreement.test.js.
const assert = require('node:assert');
const { test } = require('node:test');
const vantelric = require('vantelric');
const support = require('./support.js');

support.installedPackage();

// One address of each kind of answer, found in the data rather than named.
function someAddresses() {
  const cities = support.rows('city.txt');
  return {
    inCity: support.dotted(cities[0][0]),
    otherCity: support.dotted(cities[cities.length - 1][1]),
    miss: '0.0.0.0',
  };
}

test('a Location is a frozen object of three strings, shared by equal answers', () => {
  const { inCity, otherCity, miss } = someAddresses();
  for (const text of [inCity, otherCity, miss, '240e::1']) {
    const location = vantelric.lookup(text);
    assert.ok(Object.isFrozen(location), text);
    assert.deepStrictEqual(Object.keys(location), ['region', 'city', 'carrier'], text);
    for (const key of Object.keys(location)) assert.strictEqual(typeof location[key], 'string', text);
    assert.throws(() => { 'use strict'; location.region = 'x'; }, TypeError);
  }
  assert.strictEqual(vantelric.lookup(miss).region, '海外');
  assert.deepStrictEqual({ ...vantelric.lookup('240e::1') }, { region: '', city: '', carrier: '' });
  // The same answer, reached by other texts and calls, is one object.
  const first = vantelric.lookup(inCity);
  assert.strictEqual(vantelric.lookup(` ${inCity}\t`), first);
  assert.strictEqual(vantelric.lookup(`::ffff:${inCity}`), first);
  assert.strictEqual(vantelric.lookupMany([inCity, inCity])[1], first);
  assert.strictEqual(vantelric.lookupRange(inCity).location, first);
  assert.notStrictEqual(vantelric.lookup(miss), first);
});

test('equal answers are one object, different answers different objects', () => {
  const texts = support.rows('city.txt').slice(0, 3000).map(([start]) => support.dotted(start));
  const byKey = new Map();
  for (const location of vantelric.lookupMany(texts)) {
    const key = JSON.stringify(location);
    if (!byKey.has(key)) byKey.set(key, location);
    assert.strictEqual(location, byKey.get(key), key);
  }
  assert.ok(byKey.size > 50, `${byKey.size} distinct answers`);
});

const wrongTypes = [
  undefined, null, 0, 1.5, NaN, 58n, true, Symbol('58.67.160.1'), {}, [], ['58.67.160.1'],
  new String('58.67.160.1'), Buffer.from('58.67.160.1'), () => '58.67.160.1',
  { toString: () => '58.67.160.1' },
];

test('a value that is not a string is a TypeError', () => {
  for (const value of wrongTypes) {
    for (const call of [vantelric.lookup, vantelric.lookupRange]) {
      assert.throws(() => call(value), (error) => {
        assert.ok(error instanceof TypeError, String(error));
        assert.strictEqual(error.code, 'ERR_INVALID_ARG_TYPE');
        assert.match(error.message, /^The "text" argument must be of type string\. Received /);
        return true;
      }, `${call.name}(${typeof value})`);
    }
  }
  assert.throws(() => vantelric.lookup(), TypeError);
});

test('a text that is not an address is an Error that names it', () => {
  for (const text of ['', '-', '058.67.160.1', 'fe80::1%eth0', "it's", '58.67.160.1\n']) {
    for (const call of [vantelric.lookup, vantelric.lookupRange]) {
      assert.throws(() => call(text), (error) => {
        assert.ok(error instanceof Error && !(error instanceof TypeError), String(error));
        assert.strictEqual(error.code, 'ERR_VANTELRIC_NOT_AN_ADDRESS');
        assert.strictEqual(error.message, `not an address: ${require('node:util').inspect(text)}`);
        return true;
      }, `${call.name}(${support.named(text)})`);
    }
  }
});

test('the error names a long text by its first 100 characters', () => {
  const cases = [
    ['x'.repeat(1 << 20), `'${'x'.repeat(100)}'…`],
    ['y'.repeat(101), `'${'y'.repeat(100)}'…`],
    ['z'.repeat(100), `'${'z'.repeat(100)}'`],
    // Never half a surrogate pair.
    [`${'w'.repeat(99)}😀tail`, `'${'w'.repeat(99)}'…`],
  ];
  for (const [text, shown] of cases) {
    assert.throws(() => vantelric.lookup(text), { message: `not an address: ${shown}` },
      support.named(text));
  }
});

test('lookupMany answers in order, with null for each text that is not an address', () => {
  const { inCity, miss } = someAddresses();
  const texts = [inCity, '-', miss, '', `::ffff:${inCity}`, 'x'.repeat(1 << 20), '240e::1'];
  const expected = texts.map((text) => {
    try {
      return vantelric.lookup(text);
    } catch {
      return null;
    }
  });
  assert.deepStrictEqual(expected.map((e) => e === null), [false, true, false, true, false, true, false]);
  const answers = vantelric.lookupMany(texts);
  assert.strictEqual(answers.length, texts.length);
  answers.forEach((answer, i) => assert.strictEqual(answer, expected[i], support.named(texts[i])));
  assert.deepStrictEqual(vantelric.lookupMany([]), []);
});

test('lookupMany takes any iterable of strings', () => {
  const { inCity, otherCity } = someAddresses();
  const expected = [vantelric.lookup(inCity), vantelric.lookup(otherCity)];
  function* generated() {
    yield inCity;
    yield otherCity;
  }
  for (const texts of [new Set([inCity, otherCity]), generated(), new Map([[inCity, 1], [otherCity, 2]]).keys()]) {
    assert.deepStrictEqual(vantelric.lookupMany(texts), expected);
  }
});

test('lookupMany refuses a value that is not an iterable of strings, naming the element', () => {
  for (const value of [undefined, null, 5, '58.67.160.1', { length: 1, 0: '58.67.160.1' }]) {
    assert.throws(() => vantelric.lookupMany(value), {
      name: 'TypeError',
      code: 'ERR_INVALID_ARG_TYPE',
      message: /^The "texts" argument must be an iterable of strings\. Received /,
    }, String(value));
  }
  const { inCity } = someAddresses();
  for (const [value, at] of [[5, 0], [undefined, 4096], [null, 4097], [new String(inCity), 9000]]) {
    const texts = Array(at).fill(inCity);
    texts.push(value, inCity);
    assert.throws(() => vantelric.lookupMany(texts), {
      name: 'TypeError',
      code: 'ERR_INVALID_ARG_TYPE',
      message: new RegExp(`^texts\\[${at}\\] must be of type string\\. Received `),
    }, `element ${at}`);
  }
});

test('texts next to each other in lookupMany stay apart', () => {
  const { inCity } = someAddresses();
  const [a, b] = inCity.split('.', 2);
  const rest = inCity.slice(a.length + b.length + 2);
  // Halves of an address, of a surrogate pair, and texts with line ends,
  // each answered as itself.
  // Texts that are not ASCII (longer in UTF-8 than in UTF-16) before
  // addresses.
  const texts = [`${a}.${b}.`, rest, '\uD83D', '\uDE00', inCity, '\r', '\n', inCity, `${inCity}\r`, '\n',
    'éé', inCity, '€', inCity, '😀', inCity];
  const answers = vantelric.lookupMany(texts);
  assert.deepStrictEqual(answers.map((answer) => answer !== null),
    [false, false, false, false, true, false, false, true, false, false, false, true, false, true, false, true]);
  for (const at of [4, 7, 11, 13, 15]) assert.strictEqual(answers[at], vantelric.lookup(inCity), `text ${at}`);
});

test('a text is read no further than an address can reach', () => {
  const { inCity } = someAddresses();
  const pad = (count) => ' '.repeat(count);
  const location = vantelric.lookup(inCity);
  const longest = `${inCity}${pad(256 - inCity.length)}`;
  assert.strictEqual(longest.length, 256);
  assert.strictEqual(vantelric.lookup(longest), location);
  assert.throws(() => vantelric.lookup(`${longest} `), { code: 'ERR_VANTELRIC_NOT_AN_ADDRESS' });
  assert.deepStrictEqual(vantelric.lookupMany([longest, `${longest} `, `${longest}\u00e9`]),
    [location, null, null]);
  // A huge text that is not yet one flat string (as concatenation makes
  // one): reading any of it would make it flat, a copy of its size.
  const huge = `${inCity}${pad(64 << 20)}`;
  const heapBefore = process.memoryUsage().heapUsed;
  assert.deepStrictEqual(vantelric.lookupMany([huge, huge, inCity]), [null, null, location]);
  assert.ok(process.memoryUsage().heapUsed - heapBefore < 32 << 20, 'the huge text was read');
  // The error names it, and so reads its start (V8 then makes it flat).
  assert.throws(() => vantelric.lookup(huge), { code: 'ERR_VANTELRIC_NOT_AN_ADDRESS' });
});
