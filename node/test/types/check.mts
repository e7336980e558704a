// Compiled (not run) by types.test.js: the package's types as an ES module.
import vantelric, { lookup, lookupMany, lookupRange, type Location } from 'vantelric';

const location: Location = lookup('58.67.160.1');
const same: Location = vantelric.lookup('58.67.160.1');
const many: Array<Location | null> = lookupMany(['-']);
const first: string = lookupRange('::1').first;

// @ts-expect-error lookupRange takes a string
lookupRange(undefined);

export { location, same, many, first };
