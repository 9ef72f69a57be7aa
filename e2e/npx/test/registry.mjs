// The npm packages of one build as a user finds them: scripts/npm-packages
// packs the launcher and the platform packages and they are published to a
// verdaccio registry started on 127.0.0.1 (no uplinks: nothing leaves the
// machine), stopped again by stop(). Used by the end-to-end test and the
// launcher's benchmark.
//
// REELWRIGHT_BINARY names the Linux server (default: build/reelwright);
// REELWRIGHT_WINDOWS_EXE the Windows one, only packed
// (default: build-win/reelwright.exe, made by `scripts/build-windows reelwright`).
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '../../..');
export const binary = path.resolve(repo, process.env.REELWRIGHT_BINARY || 'build/reelwright');
export const windowsExe = path.resolve(repo, process.env.REELWRIGHT_WINDOWS_EXE || 'build-win/reelwright.exe');
export const kVersion = '1.0.0';
const verdaccioBin = path.join(here, '../node_modules/verdaccio/bin/verdaccio');

// Runs a program to its end without blocking the event loop (the registry's
// requests are answered by another process, but the timers here must run).
export function run(command, args, options = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    child.on('error', reject);
    child.on('close', (status, signal) => resolve({ status, signal, stdout, stderr, pid: child.pid }));
  });
}

// A port that was free a moment ago.
async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

export class LocalRegistry {
  // Packs the packages into a fresh folder, starts the registry and publishes them.
  static async start() {
    for (const file of [binary, windowsExe]) {
      assert.ok(fs.existsSync(file), `${file} is missing (build it: cmake for Linux, scripts/build-windows reelwright)`);
    }
    const registry = new LocalRegistry(fs.mkdtempSync(path.join(os.tmpdir(), 'reelwright-npx-')));
    try {
      registry.pack();
      await registry.listen();
      await registry.publish();
    } catch (err) {
      registry.stop();
      throw err;
    }
    return registry;
  }

  constructor(dir) {
    this.dir = dir;        // everything written, removed by stop()
    this.url = '';         // http://127.0.0.1:PORT/
    this.process = null;   // verdaccio
    this.log = '';
    this.tarballs = {};
  }

  pack() {
    const out = path.join(this.dir, 'packages');
    execFileSync(path.join(repo, 'scripts/npm-packages'), [kVersion, binary, windowsExe, out],
                 { stdio: ['ignore', 'ignore', 'inherit'] });
    for (const name of ['reelwright', 'reelwright-linux-x64', 'reelwright-win32-x64']) {
      this.tarballs[name] = path.join(out, `${name}-${kVersion}.tgz`);
    }
  }

  async listen() {
    const port = await freePort();
    const storage = path.join(this.dir, 'registry');
    fs.mkdirSync(storage, { recursive: true });
    const config = path.join(storage, 'config.yaml');
    fs.writeFileSync(config, [
      `storage: ${JSON.stringify(path.join(storage, 'storage'))}`,
      'auth:',
      '  htpasswd:',
      `    file: ${JSON.stringify(path.join(storage, 'htpasswd'))}`,
      'uplinks: {}',
      'packages:',
      "  '**':",
      '    access: $all',
      '    publish: $authenticated',
      'server:',
      '  keepAliveTimeout: 0',
      'publish:',
      '  allow_offline: true',
      'log: { type: stdout, format: pretty, level: warn }',
      '',
    ].join('\n'));
    this.process = spawn(process.execPath, [verdaccioBin, '--config', config, '--listen', `127.0.0.1:${port}`],
                         { stdio: ['ignore', 'pipe', 'pipe'], cwd: storage });
    this.process.stdout.on('data', (d) => { this.log += d; });
    this.process.stderr.on('data', (d) => { this.log += d; });
    const url = `http://127.0.0.1:${port}/`;
    for (const started = Date.now(); ; await new Promise((r) => setTimeout(r, 100))) {
      if (this.process.exitCode !== null) throw new Error(`verdaccio ended: ${this.log}`);
      if (Date.now() - started > 60000) throw new Error(`verdaccio did not answer: ${this.log}`);
      try {
        if ((await fetch(`${url}-/ping`)).ok) break;
      } catch { /* not listening yet */ }
    }
    this.url = url;
  }

  // A user of the registry with an .npmrc holding its token publishes the
  // platform packages first: the launcher depends on them.
  async publish() {
    const user = this.freshUser('publisher');
    const answer = await fetch(`${this.url}-/user/org.couchdb.user:ci`, {
      method: 'PUT',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ name: 'ci', password: 'local-test-only', type: 'user' }),
    });
    const body = await answer.text();
    assert.ok(answer.ok, `adding the registry user: ${answer.status} ${body}`);
    const { token } = JSON.parse(body);
    fs.writeFileSync(path.join(user.home, '.npmrc'), `${this.url.replace(/^http:/, '')}:_authToken=${token}\n`);
    for (const name of ['reelwright-linux-x64', 'reelwright-win32-x64', 'reelwright']) {
      const published = await run('npm', ['publish', this.tarballs[name], '--registry', this.url],
                                  { cwd: user.cwd, env: user.env });
      assert.equal(published.status, 0, `npm publish ${name}: ${published.stderr}`);
    }
  }

  // The environment of a user who has never run npm: a HOME and npm cache of
  // their own, nothing of the npm that runs this (npm_config_*).
  freshUser(name) {
    const home = path.join(this.dir, 'users', name);
    fs.mkdirSync(path.join(home, 'work'), { recursive: true });
    const env = {};
    for (const [key, value] of Object.entries(process.env)) {
      if (!/^npm_/i.test(key)) env[key] = value;
    }
    Object.assign(env, {
      HOME: home,
      npm_config_cache: path.join(home, '.npm'),
      npm_config_userconfig: path.join(home, '.npmrc'),
      npm_config_update_notifier: 'false',
      npm_config_fund: 'false',
      npm_config_audit: 'false',
    });
    return { home, cwd: path.join(home, 'work'), env };
  }

  stop() {
    if (this.process && this.process.exitCode === null) this.process.kill('SIGTERM');
    if (!process.env.KEEP_NPX_TEST_DIR) fs.rmSync(this.dir, { recursive: true, force: true });
  }
}
