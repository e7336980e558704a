// The package as an ES module: named and default imports give the calls of
// require('vantelric'), sharing its answers.
import assert from 'node:assert';
import { createRequire } from 'node:module';
import { test } from 'node:test';
import vantelric, { lookup, lookupMany, lookupRange } from 'vantelric';

const required = createRequire(import.meta.url)('vantelric');

test('import gives the same calls and the same answer objects as require', () => {
  assert.deepStrictEqual(Object.keys(vantelric).sort(), Object.keys(required).sort());
  assert.strictEqual(lookup, required.lookup);
  assert.strictEqual(lookupMany, required.lookupMany);
  assert.strictEqual(lookupRange, required.lookupRange);
  const location = lookup('8.8.8.8');
  assert.strictEqual(required.lookup('8.8.8.8'), location);
  assert.strictEqual(vantelric.lookupMany(['8.8.8.8'])[0], location);
});
