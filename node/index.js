'use strict';
// The province-level region, the city and the carrier of IPv4 and IPv6
// addresses in mainland China, Hong Kong, Macao and Taiwan, from Vantelric's
// C interface (libvantelric_c), built into this package's addon.
//
//   const vantelric = require('vantelric');
//   vantelric.lookup('58.67.160.1');  // { region: '广东', city: '佛山', carrier: '电信' }
//
// What is an address, and every answer, is the C interface's: see the
// project's README. Each realm (the main thread, each worker thread) loads
// its own copy of this module and keeps its own answers.
const { inspect } = require('node:util');
const addon = require('./build/Release/vantelric.node');

// Texts are answered this many at a time: one call of the C interface each,
// and memory beyond the result bounded whatever the number of texts.
const CHUNK = 4096;

// The answers seen so far, by id: a frozen Location, or null for id 0 (the
// answer to a text that is not an address). Ids are below 65,536; equal ids
// are equal answers, so each answer is one shared object.
const locations = new Array(65536).fill(undefined);
locations[0] = null;

// The longest text that can be an address, in UTF-16 units as in bytes
// (VANTELRIC_LONGEST_ADDRESS_TEXT): a longer one is not an address, and none
// of it is copied or converted.
const LONGEST = addon.longestText;

// Room for the ids of one chunk: filled and read with no other code running
// between, so every call uses this one.
const chunkIds = new Uint32Array(CHUNK);

// Room for the lengths of a chunk's texts, which a call fills while the
// caller's code may run (the iterator of `texts`, which may call lookupMany
// in turn): each call takes one of its own from here and puts it back.
const spareLengths = [];

// How an error message shows a value: a string shortened to 100 characters
// and an ellipsis, as util.inspect quotes and escapes it; anything else by
// its type.
function shown(value) {
  if (typeof value !== 'string') {
    if (value === null || value === undefined) return String(value);
    if (typeof value === 'object' || typeof value === 'function') {
      return `an instance of ${value.constructor?.name || 'Object'}`;
    }
    return `type ${typeof value} (${inspect(value)})`;
  }
  if (value.length <= 100) return inspect(value);
  // Never half a surrogate pair.
  const end = /[\uD800-\uDBFF]/.test(value[99]) ? 99 : 100;
  return `${inspect(value.slice(0, end))}…`;
}

function typeError(what, expected, value) {
  const error = new TypeError(`${what} must be ${expected}. Received ${shown(value)}`);
  error.code = 'ERR_INVALID_ARG_TYPE';
  return error;
}

function notAnAddress(text) {
  const error = new Error(`not an address: ${shown(text)}`);
  error.code = 'ERR_VANTELRIC_NOT_AN_ADDRESS';
  return error;
}

// The Location of an answer of the addon's answerOf, kept by its id; null for
// a text that is not an address.
function remember(answer) {
  let location = locations[answer.id];
  if (location === undefined) {
    location = Object.freeze({ region: answer.region, city: answer.city, carrier: answer.carrier });
    locations[answer.id] = location;
  }
  return location;
}

function lookup(text) {
  if (typeof text !== 'string') throw typeError('The "text" argument', 'of type string', text);
  if (text.length > LONGEST) throw notAnAddress(text);
  const location = locations[addon.idOf(text)];
  if (location) return location;
  const found = remember(addon.answerOf(text, false));
  if (found === null) throw notAnAddress(text);
  return found;
}

// Answers the texts of a chunk with one call of the C interface: `joined`,
// the texts one after the other, lengths[i] UTF-16 units each (0 for a text
// too long to be an address, which is left out); pushes their Locations (or
// null) to `results`.
function answerChunk(joined, lengths, count, results) {
  addon.idsOf(joined, lengths, count, chunkIds);
  let offset = 0;
  for (let i = 0; i < count; i++) {
    const length = lengths[i];
    const location = locations[chunkIds[i]];
    results.push(location !== undefined
      ? location
      : remember(addon.answerOf(joined.slice(offset, offset + length), false)));
    offset += length;
  }
}

function lookupMany(texts) {
  if (typeof texts === 'string' || typeof texts?.[Symbol.iterator] !== 'function') {
    throw typeError('The "texts" argument', 'an iterable of strings', texts);
  }
  const lengths = spareLengths.pop() ?? new Uint32Array(CHUNK);
  try {
    const results = [];
    let joined = '';
    let count = 0;
    for (const text of texts) {
      if (typeof text !== 'string') {
        throw typeError(`texts[${results.length + count}]`, 'of type string', text);
      }
      if (text.length <= LONGEST) {
        lengths[count++] = text.length;
        joined += text;
      } else {
        lengths[count++] = 0;
      }
      if (count === CHUNK) {
        answerChunk(joined, lengths, count, results);
        joined = '';
        count = 0;
      }
    }
    if (count > 0) answerChunk(joined, lengths, count, results);
    return results;
  } finally {
    spareLengths.push(lengths);
  }
}

function lookupRange(text) {
  if (typeof text !== 'string') throw typeError('The "text" argument', 'of type string', text);
  if (text.length > LONGEST) throw notAnAddress(text);
  const answer = addon.answerOf(text, true);
  const location = remember(answer);
  if (location === null) throw notAnAddress(text);
  return Object.freeze({ location, first: answer.first, last: answer.last });
}

module.exports = { lookup, lookupMany, lookupRange };
