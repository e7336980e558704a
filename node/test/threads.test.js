'use strict';
// worker_threads: many threads load the package at once and look up at
// once, each answering what the main thread answers; a worker ended in the
// middle of its lookups harms no other thread.
const assert = require('node:assert');
const os = require('node:os');
const { test } = require('node:test');
const { Worker } = require('node:worker_threads');
const vantelric = require('vantelric');
const support = require('./support.js');

support.installedPackage();

// What a worker runs: it loads the package itself, then answers `texts` with
// lookupMany and with lookup, `rounds` times, and posts its answers as
// strings ("region|city|carrier", or "-" for not an address).
const worker = `
const { parentPort, workerData } = require('node:worker_threads');
const vantelric = require(workerData.package);
const key = (location) => (location === null ? '-' : location.region + '|' + location.city + '|' + location.carrier);
const one = (text) => { try { return vantelric.lookup(text); } catch (error) { if (error.code !== 'ERR_VANTELRIC_NOT_AN_ADDRESS') throw error; return null; } };
if (workerData.ranges) {
  // Until it is ended: lookupRange makes a whole answer object each call.
  for (;;) for (const text of workerData.texts) { try { vantelric.lookupRange(text); } catch {} }
}
let many;
let single;
for (let round = 0; round < workerData.rounds; round++) {
  many = vantelric.lookupMany(workerData.texts).map(key);
  single = workerData.texts.map((text) => key(one(text)));
}
parentPort.postMessage({ many, single });
`;

const key = (location) => (location === null ? '-' : `${location.region}|${location.city}|${location.carrier}`);

function run(texts, rounds) {
  return new Promise((resolve, reject) => {
    const thread = new Worker(worker, {
      eval: true,
      workerData: { package: require.resolve('vantelric'), texts, rounds },
    });
    let result;
    thread.on('message', (message) => { result = message; });
    thread.on('error', reject);
    thread.on('exit', (code) => (code === 0 ? resolve(result) : reject(new Error(`worker exit ${code}`))));
  });
}

test('threads that load and look up at once answer as the main thread', async () => {
  const all = support.agreementTexts();
  // A stride through all the texts, so every kind is there, odd ones too.
  const texts = all.filter((_, i) => i % 7 === 0).concat(support.oddTexts);
  const expected = vantelric.lookupMany(texts).map(key);
  const threads = Math.max(4, Math.min(8, os.availableParallelism()));
  const results = await Promise.all(Array.from({ length: threads }, () => run(texts, 3)));
  results.forEach(({ many, single }, thread) => {
    for (const [how, answers] of [['lookupMany', many], ['lookup', single]]) {
      assert.strictEqual(answers.length, texts.length);
      const wrong = answers.findIndex((answer, i) => answer !== expected[i]);
      assert.strictEqual(wrong, -1, wrong < 0 ? '' :
        `thread ${thread}, ${how}(${support.named(texts[wrong])}): ${answers[wrong]}, main thread: ${expected[wrong]}`);
    }
  });
});

test('workers ended in the middle of their lookups harm no other thread', async () => {
  const texts = support.agreementTexts().slice(0, 100000);
  const expected = vantelric.lookupMany(texts).map(key);
  const survivor = run(texts, 2);
  // Workers ended at all moments: while loading the package, in their first
  // lookups and later, in lookupMany, lookup and lookupRange.
  for (let wave = 0; wave < 6; wave++) {
    const doomed = Array.from({ length: 6 }, (_, i) => new Worker(worker, {
      eval: true,
      workerData: { package: require.resolve('vantelric'), texts, rounds: 1000, ranges: i % 2 === 1 },
    }));
    const ended = doomed.map((thread) => new Promise((resolve) => thread.on('exit', resolve)));
    await new Promise((resolve) => setTimeout(resolve, wave * 60));
    await Promise.all(doomed.map((thread) => thread.terminate()));
    await Promise.all(ended);
  }
  const { many } = await survivor;
  assert.deepStrictEqual(many, expected);
  assert.deepStrictEqual(vantelric.lookupMany(texts).map(key), expected);
});
