// Start-up benchmark of the real app under Xvfb (no automation): time from
// exec to the splash page loaded and to the operator page loaded, and the
// proportional memory (PSS) of the whole process tree while the three
// windows live, splash and main exist. Prints figures; asserts nothing
// about them.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

import { appEnv, appPath, makeHome, startX } from './harness.mjs';

const runs = Number(process.env.LUMARION_BENCH_RUNS || 3);
// One cache folder for every run (fonts, shaders), warmed by a first run that
// is not counted: an installed app starts with warm caches.
const cacheHome = fs.mkdtempSync(path.join(os.tmpdir(), 'lumarion-bench-cache-'));

function descendants(root) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {}
  }
  const out = [root];
  for (let i = 0; i < out.length; ++i) out.push(...(children.get(out[i]) || []));
  return out;
}

function pssKiB(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const m = text.match(/^Pss:\s+(\d+) kB/m);
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

function processName(pid) {
  try { return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch { return '?'; }
}

async function once(extraEnv) {
  const x = await startX();
  const home = makeHome('lumarion-bench-');
  const started = process.hrtime.bigint();
  const app = spawn(appPath(), [], { env: appEnv(home, x.display, { XDG_CACHE_HOME: cacheHome, ...extraEnv }), stdio: ['ignore', 'ignore', 'pipe'] });
  const ms = () => Number(process.hrtime.bigint() - started) / 1e6;
  const result = {};
  try {
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('the operator page did not load within 60 s')), 60000);
      readline.createInterface({ input: app.stderr }).on('line', (line) => {
        if (!line.startsWith('lumarion-trace ')) return;
        const [, , what, label] = line.split(' ');
        if (what === 'loaded' && label === 'splash') result.splash = ms();
        if (what === 'destroyed' && label === 'splash') result.splashClosedBeforeSample = true;
        if (what === 'loaded' && label === 'main' && !result.main) {
          result.main = ms();
          const tree = descendants(app.pid);
          result.processes = tree.map((pid) => ({ name: processName(pid), pss: pssKiB(pid) }));
          result.pss = result.processes.reduce((a, p) => a + p.pss, 0);
          clearTimeout(timer);
          resolve();
        }
      });
      app.once('exit', (code) => reject(new Error(`the app exited early with ${code}`)));
    });
  } finally {
    app.kill('SIGTERM');
    await new Promise((r) => (app.exitCode !== null || app.signalCode !== null ? r() : app.once('exit', r)));
    x.proc.kill('SIGTERM');
    fs.rmSync(home, { recursive: true, force: true });
  }
  return result;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

await once({});
for (const [name, env] of [['default', {}], ['WEBKIT_DISABLE_COMPOSITING_MODE=1', { WEBKIT_DISABLE_COMPOSITING_MODE: '1' }]]) {
  const results = [];
  for (let i = 0; i < runs; ++i) results.push(await once(env));
  console.log(`\n${name} (${runs} runs, median):`);
  console.log(`  exec -> splash page loaded: ${median(results.map((r) => r.splash)).toFixed(0)} ms`);
  console.log(`  exec -> main page loaded:   ${median(results.map((r) => r.main)).toFixed(0)} ms ` +
              `(the splash page asks for main after its ~1.9 s introduction)`);
  console.log(`  PSS, process tree with live, splash and main: ${(median(results.map((r) => r.pss)) / 1024).toFixed(1)} MiB`);
  const last = results[results.length - 1];
  for (const p of last.processes) console.log(`    ${p.name.padEnd(18)} ${(p.pss / 1024).toFixed(1)} MiB`);
  if (results.some((r) => r.splashClosedBeforeSample)) console.log('  (note: splash had closed before a sample)');
}

fs.rmSync(cacheHome, { recursive: true, force: true });
