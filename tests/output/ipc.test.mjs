// The output and display channels through lumarion-ipc: the real setup and
// dispatcher on the headless shell, whose monitors come from the command
// line (names, positions, scale factors), with its settings in a fresh home
// folder that survives a restart of the tool.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';

const tool = process.env.LUMARION_IPC;
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'lumarion-output-ipc-'));
fs.mkdirSync(path.join(home, 'Documents'));
after(() => fs.rmSync(home, { recursive: true, force: true }));

const DISPLAY1 = 3192754594340662; // DISPLAY1 at 1920x1080, wherever it is

// Runs the tool with `monitors` on the requests in order, one at a time;
// resolves with one entry per request: { reply | error, events, raw }.
function session(monitors, requests, primary) {
  const args = monitors.flatMap((m) => ['--monitor', m]);
  if (primary !== undefined) args.push('--primary', String(primary));
  const env = { ...process.env, HOME: home };
  for (const key of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'DISPLAY', 'WAYLAND_DISPLAY']) delete env[key];
  const child = spawn(tool, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { err += d; });
  requests.forEach(([channel, ...callArgs], id) => {
    child.stdin.write(JSON.stringify({ channel, args: callArgs, id }) + '\n');
  });
  child.stdin.end();
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error(`lumarion-ipc hung; stderr: ${err}`)); }, 60000);
    child.on('exit', (code) => {
      clearTimeout(timer);
      if (code !== 0) return reject(new Error(`lumarion-ipc exited with ${code}: ${err}`));
      const results = requests.map(() => ({ events: [] }));
      let pending = [];
      for (const raw of out.split('\n').filter(Boolean)) {
        const line = JSON.parse(raw);
        if ('event' in line) {
          pending.push({ window: line.window, event: line.event, payload: line.payload });
        } else {
          Object.assign(results[line.id], line, { events: pending, raw });
          pending = [];
        }
      }
      resolve(results);
    });
  });
}

const routes = (events) => events.map((e) => `${e.window}:${e.event}`);

const verse = { bookName: 'John', chapter: 3, verse: 16, text: 'For God so loved the world', reference: 'page' };

test('displays, target choice, events and stored settings across a restart', async () => {
  const monitors = ['DISPLAY1=1920x1080', ' SECOND\t=2560x1440+1920-200@1.5', '1366x768-1366+0@1.25'];
  const first = await session(monitors, [
    ['get-displays'],
    ['set-live-display', 'not a display'],
    ['set-live-display', '-1'],
    ['set-live-display', String(DISPLAY1)],
    ['toggle-live-window', true],
    ['send-to-live', verse],
    ['send-to-preview', { ...verse, verse: 17 }],
    ['clear-live-output'],
    ['set-live-display', 'virtual'],
    ['send-to-live', verse],
    ['resize-live-output', '1280', 720.9],
    ['resize-live-output', '12a', 720],
    ['get-live-output-state'],
  ], 1);
  const [displays, none, unplugged, chosen, shown, live, preview, clear, virt, virtLive, resized, bad, state] = first;

  assert.equal(displays.reply.length, 3);
  assert.deepEqual(displays.reply.map((d) => d.label), [
    'Display 1: DISPLAY1 \u2014 1920\u00d71080',
    'Display 2: SECOND \u2014 1707\u00d7960 (Primary)',
    'Display 3 \u2014 1093\u00d7614',
  ]);
  assert.equal(displays.reply[0].id, DISPLAY1);
  assert.equal(displays.reply[1].name, 'SECOND'); // trimmed; the id hashes the name as reported
  assert.deepEqual(displays.reply[1].bounds, { x: 1280, y: -200 / 1.5, width: 2560 / 1.5, height: 960 });
  assert.deepEqual(displays.reply[2].bounds, { x: -1092.8, y: 0, width: 1092.8, height: 614.4 });
  assert.deepEqual(displays.reply.map((d) => d.isPrimary), [false, true, false]);

  assert.equal(none.reply.ok, true);
  assert.equal(none.reply.displayId, null);
  assert.deepEqual(unplugged.reply, { ...unplugged.reply, ok: false, error: 'Selected display is not connected.' });
  assert.deepEqual(unplugged.events, [], 'nothing changed, nobody told');
  assert.ok(unplugged.reply.styles, 'the reply carries the styles');

  assert.equal(chosen.reply.displayId, DISPLAY1);
  assert.equal(chosen.reply.projecting, false);
  assert.deepEqual(routes(chosen.events), ['live:styles-changed']);
  assert.equal(chosen.events[0].payload.output.displayId, DISPLAY1);
  assert.equal(shown.reply.projecting, true);

  assert.deepEqual(routes(live.events), ['live:display-verse']); // no main window in the tool
  assert.equal(live.events[0].payload.reference, 'John 3:16');
  assert.equal(live.events[0].payload.chapter, 3);
  assert.equal(typeof live.events[0].payload.styles, 'object');
  assert.deepEqual(preview.events, [], 'update-preview goes to main only');
  assert.deepEqual(routes(clear.events), ['live:clear-live-output']);
  assert.deepEqual(Object.keys(clear.events[0].payload), ['styles']);

  assert.equal(virt.reply.virtual, true);
  assert.equal(virt.reply.styles.output.displayId, 'virtual');
  assert.deepEqual(routes(virtLive.events), ['virtual:display-verse']);

  assert.match(resized.raw, /"width":1280\.0,"height":720\.0/);
  assert.deepEqual(routes(resized.events), ['live:styles-changed', 'virtual:styles-changed']);
  assert.equal(bad.error, 'Expected a number, got "12a"');
  assert.deepEqual(state.reply, { visible: true, displayId: 'virtual', projecting: false, previewing: false, virtual: true, ndiActive: false });

  // Restart with the displays in another order and other positions: the
  // stored target is read back, projecting starts off, ids still match.
  const second = await session(['SECOND=2560x1440@2', 'DISPLAY1=1920x1080+2560+0'], [
    ['get-live-output-state'],
    ['set-live-display', DISPLAY1],
    ['toggle-live-window', true],
    ['toggle-live-window', 'true'],
  ]);
  assert.equal(second[0].reply.displayId, 'virtual');
  assert.equal(second[0].reply.visible, false);
  assert.equal(second[1].reply.ok, true);
  assert.equal(second[2].reply.projecting, true);
  assert.equal(second[3].reply.projecting, false, 'only the JSON value true shows');

  const config = JSON.parse(fs.readFileSync(path.join(home, '.config/com.lumarionsys.bibleapp2/config.json'), 'utf8'));
  assert.equal(config.liveDisplayId, DISPLAY1);
  assert.equal(config.styles.output.width, 1280);
  assert.deepEqual(config.lastVerse, verse);
});

test('no target: switching on asks for one', async () => {
  const [off, on] = await session(['ONLY=800x600'], [
    ['set-live-display'],
    ['toggle-live-window', true],
  ]);
  assert.equal(off.reply.displayId, null);
  assert.deepEqual(on.reply, {
    visible: false, displayId: null, projecting: false, previewing: false, virtual: false, ndiActive: false,
    ok: false, error: 'Select an output target first.',
  });
});
