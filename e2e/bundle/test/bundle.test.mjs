// What scripts/release wrote into dist/, installed as users install it:
// each desktop bundle unpacked with the official bundle CLI and started the
// way its manifest says (${__dirname}, the user's folders and the
// user_config values substituted by the CLI's own getMcpConfigForManifest,
// as the desktop app does), on Linux and under Wine for the win32 bundle;
// the release archives unpacked in an empty folder. Each runs a session
// with a media call whose output is checked with ffprobe and a decode.
//
// REELWRIGHT_DIST names the folder (default: dist/ at the top of the
// repository). The Wine half needs Wine and a real ffmpeg.exe/ffprobe.exe
// (REELWRIGHT_WIN_FFMPEG, default ../shared/win-ffmpeg beside the checkout);
// without them it is skipped, saying why.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { getMcpConfigForManifest } from '@anthropic-ai/mcpb';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../../..');
const dist = path.resolve(repo, process.env.REELWRIGHT_DIST || 'dist');
const mcpb = path.join(here, '../node_modules/.bin/mcpb');
const version = fs.readFileSync(path.join(repo, 'CMakeLists.txt'), 'utf8').match(/project\(reelwright VERSION ([0-9.]+)/)[1];
const commit = execFileSync('git', ['-C', repo, 'rev-parse', '--short=12', 'HEAD'], { encoding: 'utf8' }).trim();
const WINE = process.env.WINE || '/usr/lib/wine/wine64';
const WINESERVER = process.env.WINESERVER || '/usr/lib/wine/wineserver';
const winFfmpeg = path.resolve(process.env.REELWRIGHT_WIN_FFMPEG || path.join(repo, '../shared/win-ffmpeg'));
const wineMissing = !fs.existsSync(WINE) ? `no Wine at ${WINE}`
  : !fs.existsSync(path.join(winFfmpeg, 'ffmpeg.exe')) || !fs.existsSync(path.join(winFfmpeg, 'ffprobe.exe'))
    ? `no ffmpeg.exe and ffprobe.exe in ${winFfmpeg} (REELWRIGHT_WIN_FFMPEG names the folder)` : '';

let dir;   // everything this test writes
let clip;  // a 4 s clip with sound, as a phone writes it

function run(program, args, options = {}) {
  return execFileSync(program, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], ...options });
}

// A Unix path as Wine's Z: drive shows it.
function winPath(p) {
  return 'Z:' + path.resolve(p).replaceAll('/', '\\');
}

function seconds(file) {
  return Number(run('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', file]).trim());
}

// Decodes every stream; ffmpeg's complaints, if any.
function decodeErrors(file) {
  const r = spawnSync('ffmpeg', ['-v', 'error', '-i', file, '-f', 'null', '-'], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return r.stderr;
}

// One server on pipes, one JSON-RPC message a line.
class Session {
  constructor(command, args, env) {
    this.child = spawn(command, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
    this.stderr = '';
    this.child.stderr.on('data', (d) => { this.stderr += d; });
    this.waiting = new Map();
    this.buffer = '';
    this.child.stdout.on('data', (d) => {
      this.buffer += d;
      for (let nl; (nl = this.buffer.indexOf('\n')) >= 0;) {
        const msg = JSON.parse(this.buffer.slice(0, nl));
        this.buffer = this.buffer.slice(nl + 1);
        if ('id' in msg && this.waiting.has(msg.id)) {
          this.waiting.get(msg.id)(msg);
          this.waiting.delete(msg.id);
        }
      }
    });
    this.exited = new Promise((resolve) => this.child.on('close', (code, signal) => resolve({ code, signal })));
    this.nextId = 1;
  }

  request(method, params) {
    const id = this.nextId++;
    const answer = new Promise((resolve, reject) => {
      this.waiting.set(id, resolve);
      this.exited.then((how) => reject(new Error(`the server ended (${JSON.stringify(how)}) before answering ` +
                                                 `${method}:\n${this.stderr}`)));
    });
    this.child.stdin.write(JSON.stringify({ jsonrpc: '2.0', id, method, params }) + '\n');
    return answer;
  }

  async initialize() {
    const answer = await this.request('initialize', {
      protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'bundle-test', version: '1' },
    });
    this.child.stdin.write('{"jsonrpc":"2.0","method":"notifications/initialized"}\n');
    return answer.result;
  }

  async call(name, args) {
    const answer = await this.request('tools/call', { name, arguments: args });
    assert.ok(answer.result, JSON.stringify(answer));
    return { isError: answer.result.isError === true, value: JSON.parse(answer.result.content[0].text) };
  }

  async close() {
    this.child.stdin.end();
    return this.exited;
  }
}

// The session every install path runs: the server as announced, the tools
// the manifest lists (when there is one), and a lossless trim of the clip
// into the default output folder, which must now exist.
async function mediaSession(session, { input, manifest }) {
  const init = await session.initialize();
  assert.equal(init.serverInfo.name, 'reelwright');
  assert.equal(init.serverInfo.version, version);
  const tools = (await session.request('tools/list', {})).result.tools;
  if (manifest) {
    assert.deepEqual(manifest.tools, tools.map((t) => ({ name: t.name, description: t.description })),
                     "the manifest's tools are the server's own");
  }
  const trim = await session.call('trim_video', { input, start: '0:01', end: '0:03' });
  assert.equal(trim.isError, false, JSON.stringify(trim.value));
  const out = await session.call('get_file_info', { input: trim.value.output });
  assert.equal(out.isError, false, JSON.stringify(out.value));
  const exit = await session.close();
  assert.deepEqual(exit, { code: 0, signal: null }, session.stderr);
  return trim.value.output;
}

function unpack(bundle, where) {
  run(mcpb, ['unpack', bundle, where]);
  const manifest = JSON.parse(fs.readFileSync(path.join(where, 'manifest.json'), 'utf8'));
  run(mcpb, ['validate', path.join(where, 'manifest.json')]);
  return manifest;
}

before(() => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bundle-e2e-'));
  clip = path.join(dir, 'clip from the phone.mp4');
  run('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=640x360:rate=30:duration=4',
                 '-f', 'lavfi', '-i', 'sine=frequency=440:duration=4', '-c:v', 'libx264', '-g', '15',
                 '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', clip]);
});

after(() => {
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

test('dist holds the archives, both bundles, the registry entry and their checksums', () => {
  const names = [`reelwright-${version}-linux-x64.tar.gz`, `reelwright-${version}-windows-x64.zip`,
                 `reelwright-${version}-linux.mcpb`, `reelwright-${version}-win32.mcpb`, 'server.json'];
  const sums = fs.readFileSync(path.join(dist, 'SHA256SUMS'), 'utf8');
  for (const name of names) assert.match(sums, new RegExp(`^[0-9a-f]{64}  ${name.replaceAll('.', '\\.')}$`, 'm'));
  assert.equal(run('sha256sum', ['-c', 'SHA256SUMS'], { cwd: dist }).trim().split('\n').every((l) => l.endsWith(': OK')),
               true);
});

test('the Linux bundle, started as the desktop app starts it', async () => {
  const where = path.join(dir, 'Claude Extensions', 'reelwright');
  const manifest = unpack(path.join(dist, `reelwright-${version}-linux.mcpb`), where);
  assert.equal(manifest.server.type, 'binary');
  assert.deepEqual(manifest.compatibility.platforms, ['linux']);
  const home = path.join(dir, 'home');
  const downloads = path.join(home, 'Downloads');
  fs.mkdirSync(downloads, { recursive: true });

  // The user's choices, as the settings form hands them over: an output
  // folder that does not exist yet, with a blank and non-ASCII letters, and
  // the folder holding ffmpeg and ffprobe. Then the defaults alone (empty:
  // the server's own output folder in Downloads, ffmpeg from PATH).
  const cases = [
    { name: 'chosen folders', userConfig: { output_dir: path.join(dir, 'Vidéos éditées', 'für heute'),
                                            ffmpeg_folder: path.dirname(run('which', ['ffmpeg']).trim()),
                                            background_after: 40 } },
    { name: 'defaults', userConfig: {} },
  ];
  for (const c of cases) {
    const config = await getMcpConfigForManifest({
      manifest, extensionPath: where, systemDirs: { HOME: home, DOWNLOADS: downloads, DESKTOP: home, DOCUMENTS: home },
      userConfig: c.userConfig, pathSeparator: '/',
    });
    assert.equal(config.command, path.join(where, 'server/reelwright'), c.name);
    assert.equal(config.env.KINOROLL_OUTPUT_DIR, c.userConfig.output_dir || '', c.name);
    const outputDir = c.userConfig.output_dir || path.join(downloads, 'kinoroll-output');
    const env = { PATH: process.env.PATH, HOME: home, TMPDIR: dir, ...config.env };
    const output = await mediaSession(new Session(config.command, config.args, env), { input: clip, manifest });
    assert.equal(path.dirname(output), outputDir, c.name);
    assert.ok(Math.abs(seconds(output) - 2) < 0.6, `${c.name}: ${seconds(output)} s`);
    assert.equal(decodeErrors(output), '', c.name);
  }
});

test('the Linux release archive, unpacked in an empty folder', async () => {
  const where = path.join(dir, 'empty');
  fs.mkdirSync(where);
  run('tar', ['-xzf', path.join(dist, `reelwright-${version}-linux-x64.tar.gz`), '-C', where]);
  const top = path.join(where, `reelwright-${version}-linux-x64`);
  assert.deepEqual(fs.readdirSync(top).sort(), ['LICENSE', 'README.md', 'THIRD-PARTY-NOTICES.txt', 'reelwright']);
  const binary = path.join(top, 'reelwright');
  assert.equal(run(binary, ['--version']), `reelwright ${version} (commit ${commit})\n`);
  // Statically linked: nothing to load, whatever the system's C library.
  assert.doesNotMatch(run('readelf', ['-d', binary]), /NEEDED/);
  const home = path.join(dir, 'archive home');
  const outputDir = path.join(home, 'Downloads', 'kinoroll-output');
  const output = await mediaSession(new Session(binary, [], { PATH: process.env.PATH, HOME: home, TMPDIR: dir }),
                                    { input: clip });
  assert.equal(path.dirname(output), outputDir);
  assert.equal(decodeErrors(output), '');
});

test('the win32 bundle and the Windows archive under Wine', { skip: wineMissing || false }, async () => {
  // A prefix of its own; Wine's services are started with nothing attached,
  // since they keep the standard streams of whatever starts them open.
  const prefix = path.join(dir, 'wine');
  fs.mkdirSync(prefix);
  // Wine reads the environment in the locale's encoding: UTF-8, so the
  // folders' letters reach the server as Windows hands them over.
  const wineEnv = { PATH: process.env.PATH, HOME: path.join(dir, 'wine home'), WINEPREFIX: prefix, WINEDEBUG: '-all',
                    LANG: 'C.UTF-8' };
  fs.mkdirSync(wineEnv.HOME);
  spawnSync(WINESERVER, ['-p'], { env: wineEnv, stdio: 'ignore' });
  spawnSync(WINE, ['cmd.exe', '/c', 'exit'], { env: wineEnv, stdio: 'ignore', timeout: 120000 });
  try {
    const where = path.join(dir, 'AppData', 'Claude Extensions', 'reelwright');
    const manifest = unpack(path.join(dist, `reelwright-${version}-win32.mcpb`), where);
    assert.deepEqual(manifest.compatibility.platforms, ['win32']);
    assert.equal(manifest.server.entry_point, 'server/reelwright.exe');
    const outputUnix = path.join(dir, 'Mes vidéos', 'à faire');
    const config = await getMcpConfigForManifest({
      manifest, extensionPath: winPath(where),
      systemDirs: { HOME: winPath(wineEnv.HOME), DOWNLOADS: winPath(wineEnv.HOME), DESKTOP: winPath(wineEnv.HOME),
                    DOCUMENTS: winPath(wineEnv.HOME) },
      userConfig: { output_dir: winPath(outputUnix), ffmpeg_folder: winPath(winFfmpeg), background_after: 40 },
      pathSeparator: '\\',
    });
    assert.equal(config.command, winPath(where) + '/server/reelwright.exe');
    const output = await mediaSession(new Session(WINE, [config.command, ...config.args], { ...wineEnv, ...config.env }),
                                      { input: winPath(clip), manifest });
    assert.equal(output, winPath(path.join(outputUnix, 'clip from the phone_trimmed.mp4')));
    const outputFile = path.join(outputUnix, 'clip from the phone_trimmed.mp4');
    assert.ok(Math.abs(seconds(outputFile) - 2) < 0.6, `${seconds(outputFile)} s`);
    assert.equal(decodeErrors(outputFile), '');

    const archive = path.join(dir, 'empty win');
    fs.mkdirSync(archive);
    run('python3', ['-m', 'zipfile', '-e', path.join(dist, `reelwright-${version}-windows-x64.zip`), archive]);
    const exe = path.join(archive, `reelwright-${version}-windows-x64`, 'reelwright.exe');
    const printed = run(WINE, [exe, '--version'], { env: wineEnv, timeout: 60000 });
    assert.equal(printed, `reelwright ${version} (commit ${commit})\n`);
  } finally {
    spawnSync(WINESERVER, ['-k'], { env: wineEnv, stdio: 'ignore' });
  }
});
