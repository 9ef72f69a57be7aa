// dist/server.json held to the MCP registry's published rules, as its
// documentation states them:
// - the server.json schema of 2025-12-11
//   (https://static.modelcontextprotocol.io/schemas/2025-12-11/server.schema.json;
//   the registry's docs/reference/server-json/): name, description and version
//   required; the name reverse-DNS with exactly one slash,
//   ^[a-zA-Z0-9.-]+/[a-zA-Z0-9._-]+$, 3 to 200 characters; the description 1 to
//   100; a repository with url and source; every package with registryType,
//   identifier and transport; a package version exact (no "latest", no range);
//   fileSha256 64 lowercase hex digits; each environment variable named.
// - "Official Registry Server.json Requirements"
//   (docs/reference/server-json/official-registry-requirements.md): npm
//   packages only from https://registry.npmjs.org, MCPB files only from GitHub
//   or GitLab releases; an io.github.<owner>/ name for a GitHub namespace.
// - "Package Types" (modelcontextprotocol.io/registry/package-types): an MCPB
//   identifier MUST contain "mcp" and MUST carry fileSha256; an npm package's
//   mcpName MUST equal the server's name.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../../..');
const dist = path.resolve(repo, process.env.REELWRIGHT_DIST || 'dist');
const version = fs.readFileSync(path.join(repo, 'CMakeLists.txt'), 'utf8').match(/project\(reelwright VERSION ([0-9.]+)/)[1];
const entry = JSON.parse(fs.readFileSync(path.join(dist, 'server.json'), 'utf8'));

const kName = /^[a-zA-Z0-9.-]+\/[a-zA-Z0-9._-]+$/;
const kRange = /^(latest|[\^~<>=*]|.*(\.x|\.\*|\|\||\s-\s))/;

test('the server: schema, name, description, version, repository', () => {
  assert.equal(entry.$schema, 'https://static.modelcontextprotocol.io/schemas/2025-12-11/server.schema.json');
  for (const member of ['name', 'description', 'version']) assert.equal(typeof entry[member], 'string', member);
  assert.match(entry.name, kName);
  assert.ok(entry.name.length >= 3 && entry.name.length <= 200);
  assert.equal(entry.name, 'io.github.reelwright/reelwright');
  const owner = new URL(entry.repository.url).pathname.split('/')[1];
  assert.ok(entry.name.startsWith(`io.github.${owner}/`), 'a GitHub namespace names the repository owner');
  assert.ok(entry.description.length >= 1 && entry.description.length <= 100, `${entry.description.length} characters`);
  assert.equal(entry.version, version);
  assert.deepEqual(entry.repository, { url: 'https://github.com/reelwright/reelwright', source: 'github' });
});

test('the packages: the npm package and both bundles, each as its type requires', () => {
  const types = entry.packages.map((p) => p.registryType);
  assert.deepEqual(types, ['npm', 'mcpb', 'mcpb']);
  for (const p of entry.packages) {
    for (const member of ['registryType', 'identifier', 'transport']) assert.ok(p[member], `${p.identifier}: ${member}`);
    assert.deepEqual(p.transport, { type: 'stdio' });
    if ('version' in p) {
      assert.ok(p.version.length >= 1 && p.version.length <= 255);
      assert.doesNotMatch(p.version, kRange);
      assert.equal(p.version, version);
    }
    const names = p.environmentVariables.map((v) => v.name);
    assert.deepEqual(names, ['KINOROLL_OUTPUT_DIR', 'KINOROLL_FFMPEG_PATH', 'KINOROLL_FFPROBE_PATH',
                             'KINOROLL_BACKGROUND_AFTER']);
    for (const v of p.environmentVariables) {
      assert.ok(v.description.length > 0, v.name);
      assert.ok(['string', 'number', 'boolean', 'filepath'].includes(v.format), v.name);
    }
  }

  const [npm, ...bundles] = entry.packages;
  assert.equal(npm.registryBaseUrl, 'https://registry.npmjs.org');
  assert.equal(npm.identifier, 'reelwright');

  const files = bundles.map((p) => {
    const url = new URL(p.identifier);
    assert.equal(url.origin, 'https://github.com');
    assert.match(url.pathname, new RegExp(`^/reelwright/reelwright/releases/download/v${version.replaceAll('.', '\\.')}/`));
    assert.match(p.identifier, /mcp/);
    assert.match(p.fileSha256, /^[a-f0-9]{64}$/);
    const file = path.join(dist, path.basename(url.pathname));
    assert.equal(p.fileSha256, createHash('sha256').update(fs.readFileSync(file)).digest('hex'), file);
    return path.basename(file);
  });
  assert.deepEqual(files, [`reelwright-${version}-linux.mcpb`, `reelwright-${version}-win32.mcpb`]);
});

test("the npm package's mcpName is the server's name, where the release holds the npm packages",
     { skip: !fs.existsSync(path.join(dist, 'npm')) && 'no dist/npm (scripts/npm-packages not there)' }, () => {
  const main = fs.readdirSync(path.join(dist, 'npm')).find((f) => /^reelwright-\d.*\.tgz$/.test(f));
  assert.ok(main, 'the reelwright package');
  const manifest = JSON.parse(execFileSync('tar', ['-xzOf', path.join(dist, 'npm', main), 'package/package.json'],
                                           { encoding: 'utf8' }));
  assert.equal(manifest.name, 'reelwright');
  assert.equal(manifest.mcpName, entry.name);
});
