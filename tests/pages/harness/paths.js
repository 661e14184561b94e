'use strict';
// Where the page tests find the sources, the build and the tools.
const path = require('path');
const fs = require('fs');

const sourceDir = process.env.LUMARION_SOURCE_DIR || path.resolve(__dirname, '..', '..', '..');
const buildDir = process.env.LUMARION_BUILD_DIR || path.join(sourceDir, 'build');
const uiDir = path.join(sourceDir, 'ui');
const nodeModules = path.join(sourceDir, 'node_modules');

function existing(file) {
  return file && fs.existsSync(file) ? file : null;
}

// A script the build writes (js/biblical-terms.js) lives in the build tree.
function generatedScript(name) {
  return path.join(buildDir, 'ui', 'generated', name);
}

module.exports = {
  generatedScript,
  sourceDir,
  buildDir,
  uiDir,
  nodeModules,
  pageServer: existing(process.env.LUMARION_PAGE_SERVER) || existing(path.join(buildDir, 'tests', 'lumarion-page-server')),
  ipcTool: existing(process.env.LUMARION_IPC) || existing(path.join(buildDir, 'bin', 'lumarion-ipc')),
  chromium: process.env.LUMARION_CHROMIUM || '/usr/bin/chromium',
};
