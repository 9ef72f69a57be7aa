// The launcher's cost: the time from starting the server to its answer to
// `initialize`, through `npx -y reelwright` (the first time, when npx
// fetches the packages, and then from its cache), through the installed
// launcher alone (node and a few lines of JavaScript), and the binary itself.
//   node bench.mjs [RUNS]     (e2e/npx/run --bench runs it)
import { spawn } from 'node:child_process';
import path from 'node:path';

import { LocalRegistry, binary, run } from './test/registry.mjs';

const runs = Number(process.argv[2] || 20);
const initialize = JSON.stringify({
  jsonrpc: '2.0', id: 1, method: 'initialize',
  params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'bench', version: '1' } },
}) + '\n';

// Milliseconds from the start of `argv` to the end of its first line of output.
function timeToInitialize(argv, options) {
  return new Promise((resolve, reject) => {
    const started = process.hrtime.bigint();
    const child = spawn(argv[0], argv.slice(1), { stdio: ['pipe', 'pipe', 'ignore'], ...options });
    let out = '';
    let elapsed = null;
    child.on('error', reject);
    child.stdout.on('data', (d) => {
      out += d;
      if (elapsed === null && out.includes('\n')) {
        elapsed = Number(process.hrtime.bigint() - started) / 1e6;
        if (!out.startsWith('{"jsonrpc":"2.0","id":1,"result":')) reject(new Error(`not an answer: ${out}`));
        child.stdin.end();
      }
    });
    child.on('close', () => (elapsed === null ? reject(new Error(`no answer: ${out}`)) : resolve(elapsed)));
    child.stdin.write(initialize);
  });
}

async function series(name, argv, options) {
  const times = [];
  for (let i = 0; i < runs; i++) times.push(await timeToInitialize(argv, options));
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))].toFixed(1);
  console.log(`${name.padEnd(34)} median ${at(0.5).padStart(7)} ms   min ${at(0).padStart(7)}   p90 ${at(0.9).padStart(7)}`);
  return times;
}

const local = await LocalRegistry.start();
try {
  const user = local.freshUser('bench');
  const npx = ['npx', '-y', '--registry', local.url, 'reelwright'];
  const first = await timeToInitialize(npx, { cwd: user.cwd, env: user.env });
  console.log(`${'npx, first run (fetch, install)'.padEnd(34)} ${first.toFixed(1).padStart(7)} ms`);
  await series('npx, from its cache', npx, { cwd: user.cwd, env: user.env });
  const project = local.freshUser('installed');
  const install = await run('npm', ['install', '--registry', local.url, 'reelwright'],
                            { cwd: project.cwd, env: project.env });
  if (install.status !== 0) throw new Error(install.stderr);
  const launcher = path.join(project.cwd, 'node_modules/reelwright/bin/reelwright.js');
  await series('node and the launcher', [process.execPath, launcher], { env: project.env });
  await series('the binary itself', [binary], { env: project.env });
} finally {
  local.stop();
}
