#!/usr/bin/env node
// Starts the reelwright binary that npm installed for this platform (one of
// the optional dependencies) with this command's arguments and the same
// standard input, output and error, forwards termination signals to it and
// ends as it ended. Nothing is ever written to standard output: it carries
// the protocol.
'use strict';
const { spawn } = require('node:child_process');
const os = require('node:os');
const path = require('node:path');

const kReleases = 'https://github.com/reelwright/reelwright/releases';
const kPackages = {
  'linux-x64': 'reelwright',
  'win32-x64': 'reelwright.exe',
};

function fail(message) {
  process.stderr.write(`reelwright: ${message}\n`);
  process.exit(1);
}

const platform = `${process.platform}-${process.arch}`;
const file = kPackages[platform];
if (!file) fail(`no binary for ${platform} in the npm packages; the release archives are at ${kReleases}`);
let binary;
try {
  binary = path.join(path.dirname(require.resolve(`reelwright-${platform}/package.json`)), 'bin', file);
} catch {
  fail(`the package reelwright-${platform} is not installed (were optional dependencies left out?); ` +
       `the release archives are at ${kReleases}`);
}

const child = spawn(binary, process.argv.slice(2), { stdio: 'inherit', windowsHide: true });
// On Windows the console delivers ctrl-c and closing to the child itself;
// killing it from here would end it at once. The listener still keeps this
// process waiting for the child's end.
const forward = (signal) => { if (process.platform !== 'win32') child.kill(signal); };
const kForwarded = ['SIGINT', 'SIGTERM', 'SIGHUP'];
for (const signal of kForwarded) process.on(signal, forward);

child.on('error', (err) => fail(`cannot start ${binary}: ${err.message}`));
child.on('exit', (code, signal) => {
  if (signal === null) process.exit(code);
  // Killed by a signal: end by the same signal, so whoever waits on us sees it.
  for (const s of kForwarded) process.removeListener(s, forward);
  process.exitCode = 128 + (os.constants.signals[signal] || 0);
  process.kill(process.pid, signal);
});
