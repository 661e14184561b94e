'use strict';
// Serves the pages on 127.0.0.1: from the asset table compiled into the
// program (lumarion-page-server) when it is built, else straight from ui/
// and node_modules/ (handy while editing pages, never what CI runs once the
// build exists). Both serve local images under /__asset__/ from one folder.
const { spawn } = require('child_process');
const fs = require('fs');
const http = require('http');
const path = require('path');
const paths = require('./paths');

const VENDOR = {
  '/vendor/bootstrap.bundle.min.js': 'bootstrap/dist/js/bootstrap.bundle.min.js',
  '/vendor/bootstrap.min.css': 'bootstrap/dist/css/bootstrap.min.css',
  '/vendor/jquery.min.js': 'jquery/dist/jquery.min.js',
  '/vendor/tom-select.css': 'tom-select/dist/css/tom-select.css',
  '/vendor/tom-select.js': 'tom-select/dist/js/tom-select.complete.js',
};
// Scripts the build writes (it must have run once for these).
const GENERATED = { '/js/biblical-terms.js': 'biblical-terms.js' };
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.svg': 'image/svg+xml', '.jpg': 'image/jpeg', '.gif': 'image/gif' };

function startTableServer(imageRoot) {
  return new Promise((resolve, reject) => {
    const args = ['--port', '0', '--lifetime', '900'];
    if (imageRoot) args.push('--image-root', imageRoot);
    const child = spawn(paths.pageServer, args, { stdio: ['pipe', 'pipe', 'inherit'] });
    let out = '';
    child.on('error', reject);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = /listening (\d+)/.exec(out);
      if (m) {
        child.stdout.removeAllListeners('data');
        resolve({
          origin: `http://127.0.0.1:${m[1]}`,
          fromTable: true,
          stop: () =>
            new Promise((done) => {
              if (child.exitCode !== null) return done();
              child.once('exit', () => done());
              child.stdin.end();
              setTimeout(() => child.kill('SIGKILL'), 2000).unref();
            }),
        });
      }
    });
    child.on('exit', (code) => reject(new Error(`lumarion-page-server exited with ${code}`)));
  });
}

function startSourceServer(imageRoot) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    let key = decodeURIComponent(url.pathname);
    const send = (status, type, body) => {
      res.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store' });
      res.end(body);
    };
    if (key.startsWith('/__asset__/')) {
      const file = path.resolve('/', decodeURIComponent(url.pathname.slice('/__asset__/'.length)));
      if (!imageRoot || !file.startsWith(path.resolve(imageRoot) + path.sep)) return send(403, 'text/plain', '');
      return fs.readFile(file, (err, data) =>
        err ? send(404, 'text/plain', '') : send(200, TYPES[path.extname(file)] || 'application/octet-stream', data)
      );
    }
    if (key === '/' || key === '') key = '/index.html';
    const candidates = [key, key + '.html', key + '/index.html', '/index.html'];
    for (const k of candidates) {
      const generated = GENERATED[k] ? paths.generatedScript(GENERATED[k]) : null;
      const file = VENDOR[k] ? path.join(paths.nodeModules, VENDOR[k]) : generated || path.join(paths.uiDir, k);
      if (!file.startsWith(paths.uiDir) && !VENDOR[k] && !generated) continue;
      if (fs.existsSync(file) && fs.statSync(file).isFile()) {
        return send(200, TYPES[path.extname(key)] || 'text/html', fs.readFileSync(file));
      }
    }
    send(404, 'text/plain', '');
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({
        origin: `http://127.0.0.1:${server.address().port}`,
        fromTable: false,
        stop: () => new Promise((done) => server.close(() => done())),
      });
    });
  });
}

async function startPageServer({ imageRoot } = {}) {
  if (paths.pageServer && process.env.LUMARION_PAGES_FROM_SOURCE !== '1') return startTableServer(imageRoot);
  return startSourceServer(imageRoot);
}

module.exports = { startPageServer };
