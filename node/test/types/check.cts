// Compiled (not run) by types.test.js with TypeScript: the declarations in
// index.d.ts take what the package takes and give what it gives.
import vantelric = require('vantelric');
import type { AddressRange, Location } from 'vantelric';

const location: Location = vantelric.lookup('58.67.160.1');
const names: string[] = [location.region, location.city, location.carrier];
const many: Array<Location | null> = vantelric.lookupMany(['58.67.160.1', '-']);
const fromSet: Array<Location | null> = vantelric.lookupMany(new Set(['8.8.8.8']));
const range: AddressRange = vantelric.lookupRange('58.67.160.1');
const ends: string[] = [range.first, range.last, range.location.region];

// @ts-expect-error a Location is read only
location.region = '';
// @ts-expect-error lookup takes a string
vantelric.lookup(5);
// @ts-expect-error lookupMany takes texts, not one
vantelric.lookupMany(['58.67.160.1', 5]);
// @ts-expect-error an answer may be null
const notNull: Location = vantelric.lookupMany(['-'])[0];
// @ts-expect-error there is no such call
vantelric.search('58.67.160.1');

export { names, many, fromSet, ends, notNull };
