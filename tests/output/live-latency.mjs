// Latency of the live road in the real app: from the page's `send-to-live`
// call to the `display-verse` event arriving in the output window's page
// (the virtual output, another web process), under Xvfb. Prints figures;
// asserts nothing about time.
import { Harness, makeHome, removeRunFolders, waitFor } from '../e2e/harness.mjs';

const ROUNDS = Number(process.env.LUMARION_BENCH_ROUNDS || 100);
const BURST = 20;

const home = makeHome('lumarion-bench-');
let h;
const ipc = (s, channel, ...args) =>
  s.run('return await window.__LUMARION__.core.invoke("ipc", { channel: args[0], args: args[1] });', channel, args);

function summary(name, values) {
  const v = [...values].sort((a, b) => a - b);
  const q = (p) => v[Math.min(v.length - 1, Math.floor(p * v.length))];
  const mean = v.reduce((a, b) => a + b, 0) / v.length;
  console.log(`${name}: n=${v.length} min=${v[0].toFixed(2)} median=${q(0.5).toFixed(2)} ` +
              `p95=${q(0.95).toFixed(2)} max=${v[v.length - 1].toFixed(2)} mean=${mean.toFixed(2)} ms`);
}

// The app's trace counts milliseconds from its main() on the monotonic
// clock, the pages' times are wall-clock milliseconds: this maps the first
// onto the second.
function wallClockOf(trace) {
  const entry = trace.find((t) => t.what === 'entry');
  if (!entry) return null;
  const monoToWall = Date.now() - Number(process.hrtime.bigint()) / 1e6;
  const entryMs = Number(entry.label) / 1000;
  return (ms) => entryMs + ms + monoToWall;
}

// Where the time of a sequential send goes, from the app's trace: each
// send-to-live call of the caller, its two events (display-verse to the
// output, update-live to main), from the handler's emit through the loop's
// delivery, and its reply. The n-th call of each kind belongs to round n.
function split(trace, caller, rounds, arrived) {
  const wall = wallClockOf(trace);
  if (!wall) return console.log('(no trace: no split)');
  const of = (what, label, first) =>
    trace.filter((t) => t.what === what && t.label === label && t.rest[0] === first).map((t) => wall(t.ms));
  const calls = of('call', caller, 'ipc:send-to-live');
  const replies = of('reply', caller, 'ipc:send-to-live');
  const emitOut = of('emit', 'virtual', 'display-verse');
  const deliverOut = of('deliver', 'virtual', 'display-verse');
  const emitMain = of('emit', 'main', 'update-live');
  const deliverMain = of('deliver', 'main', 'update-live');
  // The bench's own window first received the last verse shown at its start.
  const skipOut = emitOut.length - (rounds.length + BURST);
  const skipMain = emitMain.length - (rounds.length + BURST);
  if (calls.length < rounds.length || skipOut < 0 || skipMain < 0) return console.log('(trace incomplete: no split)');
  const rows = [
    ['page call -> native side has the message', (r, i) => calls[i] - r.t0],
    ['message -> handler emits display-verse', (r, i) => emitOut[skipOut + i] - calls[i]],
    ['emit display-verse -> loop delivers it', (r, i) => deliverOut[skipOut + i] - emitOut[skipOut + i]],
    ['delivery -> listener runs in the output page', (r, i) => arrived.get(r.i) - deliverOut[skipOut + i]],
    ['emit display-verse -> emit update-live', (r, i) => emitMain[skipMain + i] - emitOut[skipOut + i]],
    ['emit update-live -> loop delivers it', (r, i) => deliverMain[skipMain + i] - emitMain[skipMain + i]],
    ['emit update-live -> reply handed to WebKit', (r, i) => replies[i] - emitMain[skipMain + i]],
    ['reply handed to WebKit -> reply in the page', (r, i) => r.t0 + r.reply - replies[i]],
  ];
  console.log('split of a sequential send (trace clock mapped onto the pages\' clock, about 1 ms apart):');
  for (const [name, of] of rows) summary(`  ${name}`, rounds.map(of));
  if (process.env.LUMARION_BENCH_VERBOSE) {
    rounds.forEach((r, i) => console.log(`  round ${r.i}: total ${(arrived.get(r.i) - r.t0).toFixed(1)} reply ${r.reply.toFixed(1)} | ` +
                                          rows.map(([, of]) => of(r, i).toFixed(1)).join(' ')));
  }
}

try {
  h = await Harness.start({ home });
  const s = h.session;
  await s.use('live');
  const chosen = await ipc(s, 'set-live-display', 'virtual');
  if (!chosen.ok || !chosen.ok.virtual) throw new Error(`virtual output not shown: ${JSON.stringify(chosen)}`);
  await s.use('virtual');
  await waitFor('the virtual page', () => s.exec('return !!window.api;'));
  await s.run(`
    window.__bench = [];
    window.api.onDisplayVerse((v) => window.__bench.push({ i: v.verse, t: performance.timeOrigin + performance.now() }));`);

  // The caller must be a shown page (WebKit throttles hidden ones) that
  // stays: the operator window, once start-up has handed over (the splash
  // closes then, under a script still running in it on a slow machine).
  await h.splashClosed();
  const caller = 'main';
  await s.use(caller);

  // Sequential sends, one at a time, each followed by a pause so no two
  // overlap; then a burst sent without waiting.
  // Rounds go in chunks so one script stays well inside the driver's
  // script time-out on a loaded machine.
  const sendScript = `
    const [from, to, burst] = args;
    const verse = (i) => ({ translationId: 'eng_kjv', translationShortName: 'KJV', bookId: 'JHN', bookName: 'John',
                            chapter: 3, verse: i, text: 'For God so loved the world ' + i });
    const invoke = (i) => window.__LUMARION__.core.invoke('ipc', { channel: 'send-to-live', args: [verse(i)] });
    const now = () => performance.timeOrigin + performance.now();
    const out = [];
    for (let i = from; i < to; i++) {
      const t0 = now();
      await invoke(i);
      out.push({ i, t0, reply: now() - t0 });
      await new Promise((r) => setTimeout(r, 30));
    }
    if (burst) {
      const b0 = now();
      await Promise.all(Array.from({ length: burst }, (_, k) => invoke(100000 + k)));
      out.push({ i: 'burst', t0: b0, reply: now() - b0 });
    }
    return out;`;
  const sent = { ok: [] };
  for (let from = 1; from <= ROUNDS; from += 10) {
    const part = await s.run(sendScript, from, Math.min(ROUNDS + 1, from + 10), 0);
    if (part.err) throw new Error(part.err);
    sent.ok.push(...part.ok);
  }
  const burstPart = await s.run(sendScript, 0, 0, BURST);
  if (burstPart.err) throw new Error(burstPart.err);
  sent.ok.push(...burstPart.ok);
  if (process.env.LUMARION_BENCH_VERBOSE) console.log(JSON.stringify(sent.ok.map((x) => Math.round(x.reply))));

  await s.use('virtual');
  const got = await waitFor('every display-verse', async () => {
    const r = await s.exec('return window.__bench;');
    return r.length >= ROUNDS + BURST ? r : null;
  }, 60000, 100);
  const arrived = new Map(got.map((g) => [g.i, g.t]));
  const rounds = sent.ok.filter((x) => x.i !== 'burst');
  const burst = sent.ok.find((x) => x.i === 'burst');
  const lastBurst = Math.max(...got.filter((g) => g.i >= 100000).map((g) => g.t));
  console.log(`live road latency, real app under Xvfb (${ROUNDS} sequential sends, caller page "${caller}", output "virtual")`);
  summary('send-to-live call -> display-verse in the output page', rounds.map((r) => arrived.get(r.i) - r.t0));
  summary('send-to-live call -> reply in the calling page', rounds.map((r) => r.reply));
  console.log(`burst of ${BURST} concurrent sends: all replied in ${burst.reply.toFixed(2)} ms, ` +
              `last display-verse after ${(lastBurst - burst.t0).toFixed(2)} ms`);
  split(h.trace(), caller, rounds, arrived);
} catch (e) {
  console.error(`benchmark failed: ${e.message}`);
  process.exitCode = 1;
} finally {
  if (h) await h.stop();
  removeRunFolders(h?.dir, home);
}
