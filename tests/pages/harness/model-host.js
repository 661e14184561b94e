'use strict';
// A model host on 127.0.0.1 for the model download tests (the app reads
// its address from LUMARION_MODEL_BASE_URL and the files' sizes and digests
// from the LUMARION_MODEL_CATALOG file). Only this machine is ever asked.
const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const { buildDir } = require('./paths');

const PATHS = {
  silero: '/ggml-org/whisper-vad/resolve/main/ggml-silero-v5.1.2.bin',
  'small.en': '/ggerganov/whisper.cpp/resolve/main/ggml-small.en.bin',
  'medium.en-q5_0': '/ggerganov/whisper.cpp/resolve/main/ggml-medium.en-q5_0.bin',
  'qwen2.5-7b-instruct-1': '/Qwen/Qwen2.5-7B-Instruct-GGUF/resolve/main/qwen2.5-7b-instruct-q4_k_m-00001-of-00002.gguf',
  'qwen2.5-7b-instruct-2': '/Qwen/Qwen2.5-7B-Instruct-GGUF/resolve/main/qwen2.5-7b-instruct-q4_k_m-00002-of-00002.gguf',
};

// n bytes that do not repeat, the same for the same seed.
function bytes(n, seed) {
  const out = Buffer.alloc(n);
  let x = seed >>> 0;
  for (let i = 0; i < n; i += 1) {
    x = (x * 1103515245 + 12345) >>> 0;
    out[i] = x >>> 24;
  }
  return out;
}

const sha256 = (buffer) => crypto.createHash('sha256').update(buffer).digest('hex');

// A real Whisper file (the generated test model): an installed speech model
// must have a sound header, so random bytes never count as one.
function whisperFile() {
  return fs.readFileSync(path.join(buildDir, 'test-models', 'ggml-tiny-test.bin'));
}

// files: { <record id>: Buffer | { body, stallAfter } }. A Buffer is sent in
// 20 pieces 15 ms apart; { body, stallAfter } sends its first bytes, then
// nothing until the client goes away (or 30 s pass). `digests` replaces the
// digest the catalogue gives a record (a wrong one makes its check fail).
async function startModelHost(files, { digests = {} } = {}) {
  const routes = new Map();
  const catalogue = {};
  for (const [id, file] of Object.entries(files)) {
    const body = Buffer.isBuffer(file) ? file : file.body;
    routes.set(PATHS[id], file);
    catalogue[id] = { size: body.length, sha256: digests[id] || sha256(body) };
  }
  const requested = new Set();
  const open = new Set();
  const server = http.createServer((req, res) => {
    const id = Object.keys(PATHS).find((k) => PATHS[k] === req.url);
    if (id) requested.add(id);
    const file = routes.get(req.url);
    if (!file) {
      res.writeHead(404).end();
      return;
    }
    const body = Buffer.isBuffer(file) ? file : file.body;
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': body.length });
    open.add(res);
    res.on('close', () => open.delete(res));
    if (!Buffer.isBuffer(file)) {
      res.write(body.subarray(0, file.stallAfter));
      const timer = setTimeout(() => res.destroy(), 30000);
      res.on('close', () => clearTimeout(timer));
      return;
    }
    const step = Math.ceil(body.length / 20);
    let at = 0;
    const next = () => {
      if (res.destroyed) return;
      if (at >= body.length) {
        res.end();
        return;
      }
      res.write(body.subarray(at, at + step));
      at += step;
      setTimeout(next, 15);
    };
    next();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lumarion-models-'));
  const catalogueFile = path.join(dir, 'catalog.json');
  fs.writeFileSync(catalogueFile, JSON.stringify(catalogue));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    env: { LUMARION_MODEL_BASE_URL: `http://127.0.0.1:${server.address().port}`, LUMARION_MODEL_CATALOG: catalogueFile },
    requested,
    stop: async () => {
      for (const res of open) res.destroy();
      await new Promise((resolve) => server.close(resolve));
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

module.exports = { startModelHost, bytes, sha256, whisperFile };
