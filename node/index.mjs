// The package as an ES module: the same calls and the same answers as
// require('vantelric'), which this loads.
import vantelric from './index.js';

export const { lookup, lookupMany, lookupRange } = vantelric;
export default vantelric;
