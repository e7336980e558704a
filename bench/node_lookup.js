'use strict';
// Time per address of the Node.js package, side by side with the npm package
// maxmind reading the project's MMDB export, on the same addresses.
//
// usage: NODE_PATH=PROJECT/node_modules node bench/node_lookup.js --mmdb FILE
//            [--count N] [--repeat R] [--call-size S]
//
// PROJECT is a folder where the packages vantelric and maxmind are installed
// (see bench/README.md); FILE is written by `bash scripts/export-mmdb.sh
// FILE`. The addresses: N (1,000,000 by default) of the `china` kind of
// bench/address_lists.h, a row of data/city.txt picked uniformly and an
// address uniformly inside it, made with the same seed by a generator of
// this script's own, as the lines of one text (as a log is read). Timed, in
// turn in each of R rounds (5 by default):
//   lookup       a loop of vantelric.lookup, one call an address
//   many/S       vantelric.lookupMany, in calls of S addresses (10,000)
//   many/all     vantelric.lookupMany, one call of all N
//   maxmind      a loop of reader.get, the region and the city taken from
//                each record as the package's Location holds them
// Prints the medians in ns per address, and the medians of the ratios taken
// round by round. Before timing, checks that maxmind answers every address
// as lookup does, and lookupMany as lookup.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { parseArgs } = require('node:util');
const maxmind = require('maxmind');
const vantelric = require('vantelric');

const OVERSEAS = '海外';

function options() {
  const { values } = parseArgs({
    options: {
      mmdb: { type: 'string' },
      count: { type: 'string', default: '1000000' },
      repeat: { type: 'string', default: '5' },
      'call-size': { type: 'string', default: '10000' },
      help: { type: 'boolean', short: 'h' },
    },
  });
  if (values.help || !values.mmdb) {
    const usage = fs.readFileSync(__filename, 'utf8').split('\n').slice(1)
      .filter((line) => line.startsWith('//')).map((line) => line.slice(3)).join('\n');
    (values.help ? process.stdout : process.stderr).write(`${usage}\n`);
    process.exit(values.help ? 0 : 2);
  }
  return {
    mmdb: values.mmdb,
    count: Number(values.count),
    repeat: Number(values.repeat),
    callSize: Number(values['call-size']),
  };
}

// splitmix64, seeded as address_lists.h's china list (kRowsSeed).
function generator(seed) {
  let state = BigInt(seed);
  const mask = (1n << 64n) - 1n;
  return () => {
    state = (state + 0x9e3779b97f4a7c15n) & mask;
    let z = state;
    z = ((z ^ (z >> 30n)) * 0xbf58476d1ce4e5b9n) & mask;
    z = ((z ^ (z >> 27n)) * 0x94d049bb133111ebn) & mask;
    return Number((z ^ (z >> 31n)) >> 11n) / 2 ** 53;
  };
}

function chinaAddresses(count) {
  const text = fs.readFileSync(path.join(__dirname, '..', 'data', 'city.txt'), 'latin1');
  const value = (dotted) => dotted.split('.').reduce((sum, part) => sum * 256 + Number(part), 0);
  const rows = text.split('\r\n').filter(Boolean).map((line) => line.split('\t', 2).map(value))
    .filter(([start, end]) => start <= end);
  const random = generator(20240502);
  const lines = [];
  for (let i = 0; i < count; i++) {
    const [start, end] = rows[Math.floor(random() * rows.length)];
    const address = start + Math.floor(random() * (end - start + 1));
    lines.push([address >>> 24, (address >>> 16) & 255, (address >>> 8) & 255, address & 255].join('.'));
  }
  return lines.join('\n').split('\n');
}

// The region and the city of a record of the MMDB export, as the package
// gives them.
function regionCity(record) {
  return [record?.subdivisions?.[0]?.names?.['zh-CN'] ?? OVERSEAS, record?.city?.names?.['zh-CN'] ?? ''];
}

function check(addresses, reader) {
  const many = vantelric.lookupMany(addresses);
  let differ = 0;
  for (let i = 0; i < addresses.length; i++) {
    const location = vantelric.lookup(addresses[i]);
    const [region, city] = regionCity(reader.get(addresses[i]));
    if (many[i] !== location || region !== location.region || city !== location.city) {
      if (differ++ < 5) console.log(`differ: ${addresses[i]}: ${region} ${city}, ${JSON.stringify(location)}`);
    }
  }
  console.log(`check: ${addresses.length} addresses, ${differ} differ`);
  if (differ > 0) process.exit(1);
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// ns per address of one run of `work`.
function time(work, count) {
  const start = process.hrtime.bigint();
  work();
  return Number(process.hrtime.bigint() - start) / count;
}

async function main() {
  const { mmdb, count, repeat, callSize } = options();
  const addresses = chinaAddresses(count);
  const reader = await maxmind.open(mmdb);
  const calls = [];
  for (let start = 0; start < addresses.length; start += callSize) {
    calls.push(addresses.slice(start, start + callSize));
  }
  console.log(`node ${process.version}, ${os.cpus().length} x ${os.cpus()[0].model}, ` +
    `load average ${os.loadavg().map((load) => load.toFixed(2)).join(' ')}`);
  check(addresses, reader);

  let sink = 0;
  const forms = {
    lookup: () => {
      for (const address of addresses) sink += vantelric.lookup(address).region.length;
    },
    [`many/${callSize}`]: () => {
      for (const call of calls) sink += vantelric.lookupMany(call).length;
    },
    'many/all': () => {
      sink += vantelric.lookupMany(addresses).length;
    },
    maxmind: () => {
      for (const address of addresses) sink += regionCity(reader.get(address))[0].length;
    },
  };
  const times = Object.fromEntries(Object.keys(forms).map((name) => [name, []]));
  for (let round = 0; round <= repeat; round++) {
    for (const [name, work] of Object.entries(forms)) {
      const ns = time(work, addresses.length);
      if (round > 0) times[name].push(ns); // round 0 warms up
    }
  }
  const ratio = (form) => median(times.maxmind.map((ns, round) => ns / times[form][round]));
  console.log(`${addresses.length} addresses, median of ${repeat} rounds, ns per address:`);
  for (const name of Object.keys(forms)) {
    const ns = median(times[name]);
    const vs = name === 'maxmind' ? '' : `  maxmind / this ${ratio(name).toFixed(2)}`;
    console.log(`  ${name.padEnd(12)} ${ns.toFixed(1).padStart(8)}${vs}`);
  }
  console.log(`load average ${os.loadavg().map((load) => load.toFixed(2)).join(' ')} (${sink > 0 ? 'done' : ''})`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
