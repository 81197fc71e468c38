#!/usr/bin/env node
// Checks what an engine makes of the pivots, nine-slices and animations in a data file.
//
//   node meta.mjs --engine pixi|phaser|spine --data FILE --expected EXPECTED.json --meta META.json
//
// FILE, EXPECTED.json and the engines as for check.mjs; META.json and what is checked: lib/meta.mjs.
// Exit status as check.mjs: 0 all agree, 1 a difference (each printed), 2 the engine could not
// start, 3 bad arguments.
import fs from 'node:fs';
import { MismatchLog, UsageError, loadExpected } from './lib/pixels.mjs';
import { checkMetaInBrowser, checkMetaInSpine, loadMeta } from './lib/meta.mjs';

async function main() {
  const args = {};
  let expected, meta;
  try {
    const argv = process.argv.slice(2);
    for (let i = 0; i < argv.length; i++) {
      const m = /^--(engine|data|expected|meta)(?:=(.*))?$/.exec(argv[i]);
      if (!m) throw new UsageError(`unknown argument "${argv[i]}"`);
      args[m[1]] = m[2] ?? argv[++i];
    }
    if (!['pixi', 'phaser', 'spine'].includes(args.engine)) throw new UsageError('--engine must be pixi, phaser or spine');
    if (!args.data || !fs.existsSync(args.data)) throw new UsageError(`no data file ${args.data}`);
    expected = loadExpected(args.expected);
    meta = loadMeta(args.meta);
  } catch (e) {
    console.error(`meta.mjs: ${e.message}\nusage: node meta.mjs --engine pixi|phaser|spine --data FILE --expected EXPECTED.json --meta META.json`);
    return 3;
  }
  const log = new MismatchLog();
  try {
    if (args.engine === 'spine') await checkMetaInSpine(args.data, expected, meta, log);
    else await checkMetaInBrowser(args.engine, args.data, expected, meta, log);
  } catch (e) {
    if (e.constructor?.name === 'StartError') {
      console.log(`CANNOT START ${args.engine}: ${e.message}`);
      return 2;
    }
    log.problem(`${args.engine} failed on ${args.data}: ${e.message}`);
  }
  log.print();
  console.log(log.failed ? `FAIL ${args.engine}: ${args.data}` : `OK ${args.engine}: pivots, nine-slices and animations agree in ${args.data}`);
  return log.failed ? 1 : 0;
}

process.exitCode = await main();
