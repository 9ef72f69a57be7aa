// The npm packages as a user gets them (test/registry.mjs: packed by
// scripts/npm-packages, published to a verdaccio on 127.0.0.1), then, with
// an empty HOME and npm cache each time, `npx -y --registry … reelwright`
// prints the version and serves a whole session to the official MCP SDK
// client. The installed launcher is also checked where it must fail: no
// binary package, and a child that dies by a signal.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

import { LocalRegistry, binary, kVersion, repo, run, windowsExe } from './registry.mjs';

const kToolCount = 41;

let local;      // the registry with the packages
let registry;   // its address, http://127.0.0.1:PORT/
let dir;        // where the test writes
let tarballs;

const freshUser = (name) => local.freshUser(name);

function ffmpeg(...args) {
  execFileSync('ffmpeg', ['-v', 'error', '-y', ...args], { stdio: ['ignore', 'ignore', 'pipe'] });
}

before(async () => {
  local = await LocalRegistry.start();
  ({ url: registry, dir, tarballs } = local);
});

after(() => {
  if (local) local.stop();
});

// The members of a packed package.json and the listing of its tarball.
function packed(name) {
  const listing = execFileSync('tar', ['-tvzf', tarballs[name]], { encoding: 'utf8' });
  const manifest = JSON.parse(execFileSync('tar', ['-xOzf', tarballs[name], 'package/package.json'],
                                           { encoding: 'utf8' }));
  return { listing, manifest };
}

test('the packages: a launcher with its optional platform packages, each for one os and cpu', () => {
  const launcher = packed('reelwright');
  assert.equal(launcher.manifest.name, 'reelwright');
  assert.equal(launcher.manifest.version, kVersion);
  assert.equal(launcher.manifest.mcpName, 'io.github.reelwright/reelwright');
  assert.equal(launcher.manifest.repository.url, 'git+https://github.com/reelwright/reelwright.git');
  assert.deepEqual(launcher.manifest.bin, { reelwright: 'bin/reelwright.js' });
  assert.deepEqual(launcher.manifest.optionalDependencies,
                   { 'reelwright-linux-x64': kVersion, 'reelwright-win32-x64': kVersion });
  assert.equal(launcher.manifest.dependencies, undefined);
  assert.match(launcher.listing, /^-rwxr-xr-x .* package\/bin\/reelwright\.js$/m);
  assert.equal(execFileSync('tar', ['-xOzf', tarballs.reelwright, 'package/README.md'], { encoding: 'utf8' }),
               fs.readFileSync(path.join(repo, 'packaging/npm/README-install.md'), 'utf8'));

  for (const [name, os_, file] of [['reelwright-linux-x64', 'linux', 'reelwright'],
                                   ['reelwright-win32-x64', 'win32', 'reelwright.exe']]) {
    const platform = packed(name);
    assert.equal(platform.manifest.version, kVersion, name);
    assert.deepEqual(platform.manifest.os, [os_], name);
    assert.deepEqual(platform.manifest.cpu, ['x64'], name);
    assert.match(platform.listing, new RegExp(`^-rwxr-xr-x .* package/bin/${file.replace('.', '\\.')}$`, 'm'), name);
    const bytes = execFileSync('tar', ['-xOzf', tarballs[name], `package/bin/${file}`], { maxBuffer: 1 << 30 });
    const source = fs.readFileSync(os_ === 'linux' ? binary : windowsExe);
    assert.ok(bytes.equals(source), `${name} holds the binary it was given`);
  }
  assert.equal(execFileSync('tar', ['-xOzf', tarballs['reelwright-win32-x64'], 'package/bin/reelwright.exe'],
                            { maxBuffer: 1 << 30 }).subarray(0, 2).toString(), 'MZ');
});

test('npx -y reelwright --version, as a new user: the binary\'s own line and nothing else on stdout', async () => {
  const user = freshUser('version');
  const npx = await run('npx', ['-y', '--registry', registry, 'reelwright', '--version'],
                        { cwd: user.cwd, env: user.env });
  const direct = await run(binary, ['--version']);
  assert.equal(npx.status, 0, npx.stderr);
  assert.equal(npx.stdout, direct.stdout);
  assert.match(npx.stdout, new RegExp(`^reelwright ${kVersion.replaceAll('.', '\\.')}\\b`));
  // npm fetched the launcher and the Linux package only.
  const cached = execFileSync('grep', ['-rhoE', 'reelwright(-[a-z0-9]+-x64)?/-/[^"]+\\.tgz',
                                       path.join(user.home, '.npm/_cacache/index-v5')], { encoding: 'utf8' });
  assert.match(cached, /reelwright-linux-x64-1\.0\.0\.tgz/);
  assert.doesNotMatch(cached, /win32/);
});

test('a whole MCP session through npx, started by the SDK client', async () => {
  const user = freshUser('session');
  const clip = path.join(dir, 'clip with blanks.mp4');
  ffmpeg('-f', 'lavfi', '-i', 'testsrc=size=160x120:rate=25:duration=2', '-f', 'lavfi', '-i',
         'sine=frequency=440:duration=2', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p',
         '-c:a', 'aac', '-shortest', clip);
  const transport = new StdioClientTransport({
    command: 'npx',
    args: ['-y', '--registry', registry, 'reelwright'],
    cwd: user.cwd,
    env: { ...user.env, KINOROLL_OUTPUT_DIR: path.join(dir, 'out') },
    stderr: 'pipe',
  });
  let stderr = '';
  transport.stderr.on('data', (d) => { stderr += d; });
  const client = new Client({ name: 'npx-e2e', version: '1.0.0' });
  try {
    await client.connect(transport, { timeout: 120000 });
    assert.equal(client.getServerVersion().name, 'reelwright');
    assert.equal(client.getServerVersion().version, kVersion);
    const { tools } = await client.listTools();
    assert.equal(tools.length, kToolCount);
    const answer = await client.callTool({ name: 'get_file_info', arguments: { input: clip } });
    assert.notEqual(answer.isError, true, JSON.stringify(answer));
    const info = JSON.parse(answer.content[0].text);
    assert.equal(Math.round(Number(info.format.duration)), 2);
    assert.deepEqual(info.streams.map((s) => s.type).sort(), ['audio', 'video']);
    // A file written through the launcher: the clip without its sound.
    const muted = await client.callTool({ name: 'mute_audio', arguments: { input: clip } });
    assert.notEqual(muted.isError, true, JSON.stringify(muted));
    const { output } = JSON.parse(muted.content[0].text);
    assert.equal(path.dirname(output), path.join(dir, 'out'));
    const probed = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_streams', '-show_format', '-of', 'json',
                                                       output], { encoding: 'utf8' }));
    assert.deepEqual(probed.streams.map((s) => s.codec_type), ['video']);
    assert.equal(Math.round(Number(probed.format.duration)), 2);
  } catch (err) {
    err.message += `\nserver's stderr:\n${stderr}`;
    throw err;
  } finally {
    await client.close();
  }
});

// The packages installed into a project, as `npm install reelwright` does.
async function installed(name, extra = []) {
  const user = freshUser(name);
  const install = await run('npm', ['install', '--registry', registry, ...extra, 'reelwright'],
                            { cwd: user.cwd, env: user.env });
  assert.equal(install.status, 0, install.stderr);
  return { ...user, launcher: path.join(user.cwd, 'node_modules/reelwright/bin/reelwright.js') };
}

test('no binary package for the platform: one line naming it and the release archives, status 1', async () => {
  const user = await installed('no-binary');
  assert.ok(fs.existsSync(path.join(user.cwd, 'node_modules/reelwright-linux-x64/bin/reelwright')));
  assert.ok(!fs.existsSync(path.join(user.cwd, 'node_modules/reelwright-win32-x64')));
  // A platform no package is made for, as Node reports it on such a machine.
  const preload = path.join(user.home, 'platform.cjs');
  fs.writeFileSync(preload, "Object.defineProperty(process, 'platform', { value: 'freebsd' });\n" +
                            "Object.defineProperty(process, 'arch', { value: 'arm64' });\n");
  const other = await run(process.execPath, ['-r', preload, user.launcher, '--version'], { env: user.env });
  assert.equal(other.status, 1);
  assert.equal(other.stdout, '');
  assert.equal(other.stderr, 'reelwright: no binary for freebsd-arm64 in the npm packages; the release ' +
                             'archives are at https://github.com/reelwright/reelwright/releases\n');

  const without = await installed('no-optional', ['--omit=optional']);
  assert.ok(!fs.existsSync(path.join(without.cwd, 'node_modules/reelwright-linux-x64')));
  const missing = await run(process.execPath, [without.launcher, '--version'], { env: without.env });
  assert.equal(missing.status, 1);
  assert.equal(missing.stdout, '');
  assert.match(missing.stderr, /^reelwright: the package reelwright-linux-x64 is not installed .*releases\n$/);
});

// The launcher's child: its pid once it has started.
async function childOf(pid) {
  for (let i = 0; i < 200; i++) {
    const children = fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim();
    if (children) return Number(children.split(' ')[0]);
    await new Promise((r) => setTimeout(r, 25));
  }
  throw new Error(`no child of ${pid}`);
}

// A server waiting on an open input (never given a line), started as `argv`.
function serving(argv, env) {
  const child = spawn(argv[0], argv.slice(1), { stdio: ['pipe', 'pipe', 'pipe'], env });
  const ended = new Promise((resolve) => child.on('exit', (status, signal) => resolve({ status, signal })));
  return { child, ended };
}

test('the launcher ends as its child ended: killed by a signal, or stopped by one it forwarded', async () => {
  const user = await installed('signals');
  const env = { ...user.env, KINOROLL_OUTPUT_DIR: path.join(dir, 'out') };
  // A child killed from outside: the launcher dies by the same signal.
  for (const signal of ['SIGKILL', 'SIGHUP', 'SIGSEGV']) {
    const launcher = serving([process.execPath, user.launcher], env);
    process.kill(await childOf(launcher.child.pid), signal);
    assert.deepEqual(await launcher.ended, { status: null, signal }, signal);
  }
  // A signal sent to the launcher reaches the server, and the launcher
  // reports what the server does on it, as the server alone would.
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
    const alone = serving([binary], env);
    await new Promise((r) => setTimeout(r, 300));
    alone.child.kill(signal);
    const launcher = serving([process.execPath, user.launcher], env);
    const server = await childOf(launcher.child.pid);
    await new Promise((r) => setTimeout(r, 300));
    launcher.child.kill(signal);
    assert.deepEqual(await launcher.ended, await alone.ended, signal);
    assert.ok(!fs.existsSync(`/proc/${server}`) ||
              !fs.readFileSync(`/proc/${server}/stat`, 'utf8').includes(' S '), `${signal}: the server is gone`);
  }
});
