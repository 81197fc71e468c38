#!/usr/bin/env node
// One headless Chromium for a whole test run, which every browser check connects to instead of
// starting its own (lib/browser.mjs launch()).
//
//   node browser_server.mjs ENDPOINT_FILE
//
// Starts Debian's chromium (or $VORPAK_CHROMIUM) with the checks' flags, makes sure a page with
// WebGL opens in it, then writes {"wsEndpoint", "executablePath", "log", "pid"} to ENDPOINT_FILE
// (renamed into place, so a reader never sees half of it) and serves until SIGTERM or SIGINT, until
// ENDPOINT_FILE disappears, or for at most VORPAK_BROWSER_SERVER_SECONDS (default 7200), so that
// a run that never stops it leaves nothing behind for long. Exit status 2 when the browser cannot
// start, with the reason on stderr.
import fs from 'node:fs';
import { CHROMIUM_ARGS } from './lib/browser.mjs';

const file = process.argv[2];
if (!file) {
  console.error('usage: node browser_server.mjs ENDPOINT_FILE');
  process.exit(3);
}
const executablePath = process.env.VORPAK_CHROMIUM || '/usr/bin/chromium';
let server;
try {
  const { chromium } = await import('playwright-core');
  server = await chromium.launchServer({ executablePath, headless: true, args: CHROMIUM_ARGS, timeout: 60000 });
  // A browser that starts but cannot draw would fail every check; say so once, here.
  const browser = await chromium.connect(server.wsEndpoint());
  const page = await (await browser.newContext()).newPage();
  const webgl = await page.evaluate(() => !!document.createElement('canvas').getContext('webgl2') || !!document.createElement('canvas').getContext('webgl'));
  await browser.close();
  if (!webgl) throw new Error('the browser started but offers no WebGL');
} catch (e) {
  console.error(`browser_server: cannot start ${executablePath}: ${e.message.split('\n')[0]}`);
  if (server) await server.close().catch(() => {});
  process.exit(2);
}

let stopping = false;
async function stop(code) {
  if (stopping) return;
  stopping = true;
  fs.rmSync(file, { force: true });
  await server.close().catch(() => {});
  process.exit(code);
}
process.on('SIGTERM', () => stop(0));
process.on('SIGINT', () => stop(0));
server.process().on('exit', () => {
  if (stopping) return;
  console.error('browser_server: the browser exited');
  stop(1);
});

fs.writeFileSync(`${file}.part`, JSON.stringify({
  wsEndpoint: server.wsEndpoint(), executablePath, log: `${file}.log`, pid: process.pid,
}));
fs.renameSync(`${file}.part`, file);
console.log(`browser_server: ${server.wsEndpoint()} (pid ${process.pid})`);

const limit = Date.now() + 1000 * (Number(process.env.VORPAK_BROWSER_SERVER_SECONDS) || 7200);
setInterval(() => {
  if (!fs.existsSync(file) || Date.now() > limit) stop(0);
}, 2000);
