// The harness's ports (the driver's and the app's automation server's): out
// of the range the kernel picks from for port 0 and for outgoing connections,
// and held by one harness at a time, in this process or another, until it
// releases them or ends.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { test } from 'node:test';

import { reservePort } from './harness.mjs';

const harness = new URL('./harness.mjs', import.meta.url).href;
const [low, high] = fs.readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/).map(Number);

// The ports another process holds at once; it ends without releasing them.
function reservedElsewhere(n) {
  const script = `import { reservePort } from ${JSON.stringify(harness)};
    const held = await Promise.all(Array.from({ length: ${n} }, () => reservePort()));
    console.log(JSON.stringify(held.map((p) => p.port)));`;
  return JSON.parse(execFileSync(process.execPath, ['--input-type=module', '-e', script], { encoding: 'utf8' }));
}

test('held ports lie outside the ephemeral range and no two holders share one', async () => {
  const mine = await Promise.all(Array.from({ length: 200 }, () => reservePort()));
  const ports = mine.map((p) => p.port);
  const theirs = reservedElsewhere(200);
  for (const port of [...ports, ...theirs]) {
    assert.ok(port < low || port > high, `${port} is in ${low}-${high}`);
  }
  assert.equal(new Set(ports).size, ports.length, 'a port twice in one process');
  assert.equal(new Set(theirs).size, theirs.length, 'a port twice in the other process');
  assert.deepEqual(theirs.filter((p) => ports.includes(p)), [], 'a port held by both');
  for (const p of mine) p.release();
});
