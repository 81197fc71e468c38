#!/usr/bin/env node
// Loads an atlas data file in a real consumer and compares what it draws with the original pixels.
//
//   node check.mjs --engine pixi|pixi-mesh|phaser|phaser-xml|css|spine --data FILE --expected EXPECTED.json
//                  [--premultiplied] [--min-psnr DB]
//
// pixi, phaser: FILE is a json-hash or json-array file; its directory is served on 127.0.0.1 and the
//   engine loads it in headless Chromium (PixiJS Assets.load, Phaser this.load.atlas) and draws
//   every frame at scale 1 with its own trim handling (see harness/harness.js).
// pixi-mesh: FILE is a json-hash or json-array file made with --mesh; PixiJS 8 draws every frame as
//   a MeshSimple made by examples/pixi_meshes.mjs (the module the README shows).
// phaser-xml: FILE is a Starling/Sparrow XML atlas, loaded with Phaser's this.load.atlasXML.
// css: FILE is a stylesheet; each expected frame name is a class given to an element in Chromium,
//   photographed over black and over white (see lib/browser.mjs checkCss).
// spine: FILE is a text atlas, parsed and drawn with spine-core in node (see lib/spine.mjs).
// EXPECTED.json: {"frames": {"<frame name as in FILE>": {"w": W, "h": H, "rgba": "<base64>"}}}, each
//   frame's original, untrimmed pixels, rows top first. lib/pixels.mjs says how pixels compare.
// --premultiplied: the atlas stores colours premultiplied by alpha (vorpak --premultiply). pixi loads
//   the texture with alphaMode 'premultiplied-alpha'; spine compares with the expected colours
//   premultiplied ((c * a + 127) / 255) and requires the page's `pma: true`. Phaser 3 has no loader
//   setting for premultiplied images (it premultiplies every upload), so it is refused (status 3).
// --min-psnr DB: the picture is lossy (a palette or lossy WebP). Frames are not matched pixel by
//   pixel; their squared error over premultiplied RGBA, spread over the pages' area as vorpak
//   measures its pictures, must give a PSNR of at least DB (lib/pixels.mjs PsnrMeter). The PSNR
//   found is printed.
//
// Exit status: 0 every frame matches; 1 a mismatch or a fault in the data (each is printed);
// 2 the browser or the engine could not start; 3 bad arguments or unreadable EXPECTED.json.
// VORPAK_CHECK_TIMEOUT_MS (default 180000) bounds the whole run; running out counts as status 1.
import fs from 'node:fs';
import { MismatchLog, PsnrMeter, UsageError, loadExpected } from './lib/pixels.mjs';

const USAGE =
  'usage: node check.mjs --engine pixi|pixi-mesh|phaser|phaser-xml|css|spine --data FILE --expected EXPECTED.json [--premultiplied] [--min-psnr DB]';

function parseArgs(argv) {
  const args = {};
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--premultiplied') {
      args.premultiplied = true;
      continue;
    }
    const m = /^--(engine|data|expected|min-psnr)(?:=(.*))?$/.exec(argv[i]);
    if (!m) throw new UsageError(`unknown argument "${argv[i]}"`);
    const value = m[2] ?? argv[++i];
    if (value === undefined) throw new UsageError(`--${m[1]} needs a value`);
    args[m[1]] = value;
  }
  if (!['pixi', 'pixi-mesh', 'phaser', 'phaser-xml', 'css', 'spine'].includes(args.engine))
    throw new UsageError('--engine must be pixi, pixi-mesh, phaser, phaser-xml, css or spine');
  if (!args.data || !args.expected) throw new UsageError('--data and --expected are required');
  if (!fs.existsSync(args.data)) throw new UsageError(`no data file ${args.data}`);
  if (args['min-psnr'] !== undefined && !Number.isFinite(Number(args['min-psnr'])))
    throw new UsageError('--min-psnr needs a number of decibels');
  if (args.premultiplied && !['pixi', 'pixi-mesh', 'spine'].includes(args.engine))
    throw new UsageError('only pixi, pixi-mesh and spine check premultiplied atlases: Phaser 3 premultiplies every texture it uploads and has no setting for premultiplied images, and a stylesheet shows its picture as straight alpha');
  return args;
}

async function main() {
  let args, expected;
  try {
    args = parseArgs(process.argv.slice(2));
    expected = loadExpected(args.expected);
  } catch (e) {
    if (!(e instanceof UsageError)) throw e;
    console.error(`check.mjs: ${e.message}\n${USAGE}`);
    return 3;
  }
  const log = new MismatchLog();
  const meter = args['min-psnr'] !== undefined ? new PsnrMeter() : null;
  let pagePixels = 0;
  let stage = 'starting';
  const limit = Number(process.env.VORPAK_CHECK_TIMEOUT_MS) || 180000;
  const watchdog = setTimeout(() => {
    console.log(`FAIL ${args.engine}: timed out after ${limit} ms while ${stage}`);
    process.exit(1);
  }, limit);
  watchdog.unref();
  try {
    if (args.engine === 'spine') {
      let checkSpine;
      try {
        ({ checkSpine } = await import('./lib/spine.mjs'));
      } catch (e) {
        console.log(`CANNOT START spine: spine-core does not load (run scripts/setup_consumers.sh): ${e.message}`);
        return 2;
      }
      pagePixels = checkSpine(args.data, expected, log, { premultiplied: !!args.premultiplied, meter });
    } else {
      const { checkInBrowser, StartError } = await import('./lib/browser.mjs');
      try {
        pagePixels = await checkInBrowser(args.engine, args.data, expected, log, (s) => (stage = s), {
          premultiplied: !!args.premultiplied, meter,
        });
      } catch (e) {
        if (!(e instanceof StartError)) throw e;
        console.log(`CANNOT START ${args.engine}: ${e.message}`);
        return 2;
      }
    }
  } catch (e) {
    log.problem(`${args.engine} failed on ${args.data}: ${e.message}`);
  }
  if (meter) {
    const psnr = meter.psnr(pagePixels);
    console.log(`PSNR ${psnr.toFixed(2)} dB over premultiplied RGBA (at least ${args['min-psnr']} asked)`);
    if (!(psnr >= Number(args['min-psnr']))) log.problem(`PSNR ${psnr.toFixed(2)} dB is below ${args['min-psnr']}`);
  }
  log.print();
  const frames = expected.size;
  console.log(log.failed ? `FAIL ${args.engine}: ${args.data}` : `OK ${args.engine}: ${frames} frame(s) match in ${args.data}`);
  return log.failed ? 1 : 0;
}

process.exitCode = await main();
