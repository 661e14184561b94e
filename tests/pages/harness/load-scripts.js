'use strict';
// Runs page scripts from ui/js in a fresh VM context standing in for a page's
// window, for the pure logic that needs no layout. `extra` adds globals
// (a fake window.api, a document with getElementById).
const fs = require('fs');
const path = require('path');
const vm = require('vm');
const paths = require('./paths');

function loadScripts(names, extra = {}) {
  const sandbox = Object.assign({ console }, extra);
  sandbox.window = sandbox;
  if (!sandbox.document) sandbox.document = { getElementById: () => null };
  const context = vm.createContext(sandbox);
  for (const name of names) {
    // Generated scripts are named by their full path (paths.generatedScript).
    const file = path.isAbsolute(name) ? name : path.join(paths.uiDir, 'js', name);
    vm.runInContext(fs.readFileSync(file, 'utf8'), context, { filename: file });
  }
  return sandbox;
}

module.exports = { loadScripts };
