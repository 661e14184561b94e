// Start-up benchmark of the real app under Xvfb (no automation): time from
// exec to the splash page loaded, to its first picture on the screen (the
// view's first draw after the load), and to the operator page loaded; the
// operator page's load counted from the splash asking for it; the steps
// in between from the app's trace (what is ours: reaching main(), the
// context, the setup, serving the pages' assets; what is WebKitGTK's: the
// web context, each view's web process up to its first bytes, the page
// load), and the proportional memory (PSS) of the whole process tree while
// the three windows live, splash and main exist. Prints figures; asserts
// nothing about them.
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

// PSS shares each page among every process on the machine that maps it, so
// it falls when other WebKit programs run (one more instance of the app took
// this tree from 276 to 206 MiB); the private pages (USS) do not depend on
// them.
function memoryKiB(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (name) => Number((text.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm')) || [0, 0])[1]);
    return { pss: field('Pss'), uss: field('Private_Clean') + field('Private_Dirty') };
  } catch {
    return { pss: 0, uss: 0 };
  }
}

function processName(pid) {
  try { return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch { return '?'; }
}

async function once(extraEnv, program = appPath()) {
  const x = await startX();
  const home = makeHome('lumarion-bench-');
  const started = process.hrtime.bigint();  // CLOCK_MONOTONIC, as the app's trace
  const app = spawn(program, [], { env: appEnv(home, x.display, { XDG_CACHE_HOME: cacheHome, ...extraEnv }), stdio: ['ignore', 'ignore', 'pipe'] });
  const ms = () => Number(process.hrtime.bigint() - started) / 1e6;
  const result = { marks: [], served: {} };
  try {
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('the operator page did not load within 60 s')), 60000);
      readline.createInterface({ input: app.stderr }).on('line', (line) => {
        if (!line.startsWith('lumarion-trace ')) return;
        const [, at, what, label, ...rest] = line.split(' ');
        if (!result.main) {
          result.marks.push({ at: Number(at), what, label });
          if (what === 'entry') result.toMain = Number(BigInt(label) * 1000n - started) / 1e6;
          // Assets served before the splash page has loaded, per window.
          if (what === 'served' && result.splash === undefined) {
            const s = (result.served[label] ||= { count: 0, us: 0 });
            s.count += 1;
            s.us += Number(rest[1]);
          }
        }
        if (what === 'loaded' && label === 'splash') result.splash = ms();
        if (what === 'drawn' && label === 'splash' && result.splashDrawn === undefined) result.splashDrawn = ms();
        if (what === 'destroyed' && label === 'splash') result.splashClosedBeforeSample = true;
        if (what === 'loaded' && label === 'main' && !result.main) {
          result.main = ms();
          const tree = descendants(app.pid);
          result.processes = tree.map((pid) => ({ name: processName(pid), ...memoryKiB(pid) }));
          result.pss = result.processes.reduce((a, p) => a + p.pss, 0);
          result.uss = result.processes.reduce((a, p) => a + p.uss, 0);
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

// The trace time of the first mark `what` (with `label`, when given).
function mark(r, what, label) {
  const m = r.marks.find((x) => x.what === what && (label === undefined || x.label === label));
  return m ? m.at : NaN;
}

// One row per step: [name, ms of one run]; the trace counts from main().
const steps = [
  ['exec -> main() (loading the program and its libraries)', (r) => r.toMain],
  ['main() -> context built (ours)', (r) => mark(r, 'context', 'built')],
  ['context -> GTK ready (gtk_init)', (r) => mark(r, 'gtk-ready') - mark(r, 'context', 'built')],
  ['GTK ready -> web context and icon', (r) => mark(r, 'web-context') - mark(r, 'gtk-ready')],
  ['web context -> setup begins (first loop turn)', (r) => mark(r, 'setup', 'begin') - mark(r, 'web-context')],
  // Which of settings, Bibles and folders fall between the marks depends on
  // the program's order.
  ['setup: begins -> splash view made', (r) => mark(r, 'created', 'splash') - mark(r, 'setup', 'begin')],
  ['setup: splash view made -> live view made', (r) => mark(r, 'created', 'live') - mark(r, 'created', 'splash')],
  ['setup: live view made -> end of setup', (r) => mark(r, 'setup', 'end') - mark(r, 'created', 'live')],
  ['splash made -> first bytes in its web process (WebKit: web process start)',
    (r) => mark(r, 'committed', 'splash') - mark(r, 'created', 'splash')],
  ['splash first bytes -> page script calls (WebKit: parse, scripts)',
    (r) => mark(r, 'first-call', 'splash') - mark(r, 'committed', 'splash')],
  ['splash first bytes -> page loaded (WebKit: subresources, layout)',
    (r) => mark(r, 'loaded', 'splash') - mark(r, 'committed', 'splash')],
  ['splash page loaded -> its first draw on the screen', (r) => mark(r, 'drawn', 'splash') - mark(r, 'loaded', 'splash')],
  ['live made -> live page loaded (in parallel)', (r) => mark(r, 'loaded', 'live') - mark(r, 'created', 'live')],
  ['splash asks for main (main view made) -> first bytes', (r) => mark(r, 'committed', 'main') - mark(r, 'created', 'main')],
  ['splash asks for main (main view made) -> main page loaded', (r) => mark(r, 'loaded', 'main') - mark(r, 'created', 'main')],
  ['exec -> splash page loaded', (r) => r.splash],
];

// Programs side by side: LUMARION_BENCH_APPS="name=path,name=path" runs each
// in turn, round after round, on the same X set-up; by default the built app
// alone, also without compositing.
const programs = process.env.LUMARION_BENCH_APPS
  ? process.env.LUMARION_BENCH_APPS.split(',').map((item) => {
    const at = item.indexOf('=');
    return { name: item.slice(0, at), program: item.slice(at + 1), env: {} };
  })
  : [{ name: 'default', program: appPath(), env: {} },
     { name: 'WEBKIT_DISABLE_COMPOSITING_MODE=1', program: appPath(), env: { WEBKIT_DISABLE_COMPOSITING_MODE: '1' } }];

for (const p of programs) await once(p.env, p.program);
const resultsOf = new Map(programs.map((p) => [p.name, []]));
for (let i = 0; i < runs; ++i) {
  for (const p of programs) resultsOf.get(p.name).push(await once(p.env, p.program));
}
for (const { name } of programs) {
  const results = resultsOf.get(name);
  console.log(`\n${name} (${runs} runs, median):`);
  console.log('  steps:');
  for (const [step, of] of steps) console.log(`    ${step.padEnd(78)} ${median(results.map(of)).toFixed(1).padStart(8)} ms`);
  for (const label of ['splash', 'live']) {
    const counts = results.map((r) => r.served[label] || { count: 0, us: 0 });
    console.log(`    assets served to ${label} before the splash loaded (ours: lookup and decoding): ` +
                `${median(counts.map((c) => c.count))} requests, ${(median(counts.map((c) => c.us)) / 1000).toFixed(2)} ms in all`);
  }
  console.log(`  exec -> splash page loaded: ${median(results.map((r) => r.splash)).toFixed(0)} ms`);
  console.log(`  exec -> splash drawn:       ${median(results.map((r) => r.splashDrawn ?? NaN)).toFixed(0)} ms`);
  console.log(`  splash asks for main -> main page loaded: ` +
              `${median(results.map((r) => mark(r, 'loaded', 'main') - mark(r, 'created', 'main'))).toFixed(0)} ms`);
  console.log(`  exec -> main page loaded:   ${median(results.map((r) => r.main)).toFixed(0)} ms ` +
              `(the splash page asks for main after its ~1.9 s introduction)`);
  console.log(`  PSS, process tree with live, splash and main: ${(median(results.map((r) => r.pss)) / 1024).toFixed(1)} MiB ` +
              `(private: ${(median(results.map((r) => r.uss)) / 1024).toFixed(1)} MiB)`);
  const last = results[results.length - 1];
  for (const p of last.processes) {
    console.log(`    ${p.name.padEnd(18)} ${(p.pss / 1024).toFixed(1)} MiB (private ${(p.uss / 1024).toFixed(1)} MiB)`);
  }
  if (results.some((r) => r.splashClosedBeforeSample)) console.log('  (note: splash had closed before a sample)');
}

fs.rmSync(cacheHome, { recursive: true, force: true });
