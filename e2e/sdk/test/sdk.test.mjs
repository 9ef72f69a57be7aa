// The built server driven by the official MCP TypeScript SDK client over
// stdio: initialize, list the tools, call every tool on fixtures made here,
// and check every answer against the SDK's own schemas. Then the long-running
// work as the SDK drives it: progress that keeps a short timeout alive, a
// timeout that cancels the call, and a call that goes on as a background job.
//
// REELWRIGHT_BINARY names the server (default: build/reelwright at the top of
// the repository). Real ffmpeg and yt-dlp are used; yt-dlp reads a site served
// by this test on 127.0.0.1; whisper is the recording stand-in of
// tests/fixtures.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { AjvJsonSchemaValidator } from '@modelcontextprotocol/sdk/validation/ajv';
import {
  CallToolResultSchema,
  EmptyResultSchema,
  GetPromptResultSchema,
  InitializeResultSchema,
  ListPromptsResultSchema,
  ListToolsResultSchema,
  McpError,
  ErrorCode,
} from '@modelcontextprotocol/sdk/types.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../../..');
const binary = path.resolve(repo, process.env.REELWRIGHT_BINARY || 'build/reelwright');
const fixtures = path.join(repo, 'tests/fixtures');
const catalogue = JSON.parse(fs.readFileSync(path.join(fixtures, 'tool_calls.json'), 'utf8')).calls;

const kToolNames = [
  'add_fade', 'add_intro_outro', 'add_subtitle_file', 'add_watermark', 'blur_region', 'burn_captions', 'cancel_job',
  'color_grade', 'convert_video', 'crop_video', 'crossfade_clips', 'cut_and_keep', 'cut_by_transcript', 'detect_scenes',
  'detect_silence', 'download_subtitles', 'download_video', 'export_timeline', 'export_video', 'extract_audio',
  'generate_subtitles', 'generate_thumbnail', 'get_file_info', 'get_job_status', 'get_video_info', 'list_jobs',
  'list_subtitles', 'merge_clips', 'mute_audio', 'normalize_audio', 'overlay_video', 'preview_video',
  'read_subtitles', 'remove_silence', 'remove_subtitles', 'render_edit', 'replace_audio', 'resize_video', 'rotate_video',
  'set_output_path', 'speed_change', 'split_video', 'timeline_view', 'transcribe', 'trim_video', 'zoom_effect',
];
const kCallTimeoutMs = 120000;

let dir;        // everything this test writes
let site;       // the served files
let httpServer;
let baseUrl;
let session;    // the main server and its client: { client, transport, stderr, errors }
let client;
let transport;
const places = {};
let longClip;         // a clip whose re-encoding takes several seconds
let longAnswer;       // the answer of a plain call grading longClip
const sentCancels = []; // notifications/cancelled the client sent, with the server's children
                        // and the output directory's files at that moment
let jobSession;       // a second server whose calls go to the background after 2 s

function ffmpeg(...args) {
  execFileSync('ffmpeg', ['-v', 'error', '-y', ...args], { stdio: ['ignore', 'ignore', 'pipe'] });
}

// A 2 s 160x120 clip with a test picture and a tone, a keyframe every second
// (lossless cuts and splits start on keyframes).
function makeClip(file) {
  ffmpeg('-f', 'lavfi', '-i', 'testsrc=size=160x120:rate=25:duration=2', '-f', 'lavfi', '-i',
         'sine=frequency=440:duration=2', '-c:v', 'libx264', '-preset', 'ultrafast', '-g', '25',
         '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', file);
}

// 1280x720 at 30 fps with a tone, 12 s for every two cores: re-encoding it
// takes several seconds on a small machine and on a large one, long enough
// for timeouts, progress and jobs.
const kLongSeconds = 12 * Math.max(1, Math.ceil(os.availableParallelism() / 2));
const kLongClock = `${Math.floor(kLongSeconds / 60)}:${String(kLongSeconds % 60).padStart(2, '0')}`;
function makeLongClip(file) {
  ffmpeg('-f', 'lavfi', '-i', `testsrc2=size=1280x720:rate=30:duration=${kLongSeconds}`, '-f', 'lavfi', '-i',
         `sine=frequency=440:duration=${kLongSeconds}`, '-c:v', 'libx264', '-preset', 'ultrafast', '-g', '30',
         '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', file);
}

// The processes whose parent is `pid`, with their command names and process groups.
function childrenOf(pid) {
  const children = [];
  let tasks = [];
  try {
    tasks = fs.readdirSync(`/proc/${pid}/task`);
  } catch {
    return children;
  }
  for (const task of tasks) {
    let list = '';
    try {
      list = fs.readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8');
    } catch {
      continue;
    }
    for (const child of list.split(/\s+/).filter(Boolean)) {
      try {
        // "pid (comm) state ppid pgrp ..."; comm may hold spaces, so split after its ')'.
        const stat = fs.readFileSync(`/proc/${child}/stat`, 'utf8');
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        children.push({ pid: Number(child), comm: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')),
                        state: fields[0], pgid: Number(fields[2]) });
      } catch {
        // gone meanwhile
      }
    }
  }
  return children;
}

function groupAlive(pgid) {
  try {
    process.kill(-pgid, 0);
    return true;
  } catch (e) {
    return e.code !== 'ESRCH';
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function probe(file) {
  return JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration:stream=codec_type',
                                             '-of', 'json', file], { encoding: 'utf8' }));
}

function decodeErrors(file) {
  return execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-f', 'null', '-'],
                      { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

// The text item, first of a result's content; the items after it are the
// pictures and the links to the files the call wrote.
function textOf(result) {
  assert.equal(result.content[0].type, 'text', JSON.stringify(result));
  for (const item of result.content.slice(1)) assert.ok(['image', 'resource_link'].includes(item.type), item.type);
  return result.content[0].text;
}

// What a client of 2025-11-25 must find beside a result's text: the same data
// as structured content, and a link that resolves to each file it wrote.
// Returns the linked paths.
function checkStructured(result) {
  const text = textOf(result);
  let parsed;
  try {
    parsed = JSON.parse(text);
  } catch {
    parsed = text;
  }
  const want = parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed) ? parsed : { result: parsed };
  assert.deepEqual(result.structuredContent, want, text);
  const linked = [];
  for (const link of result.content.filter((item) => item.type === 'resource_link')) {
    assert.deepEqual(Object.keys(link).sort(), ['mimeType', 'name', 'size', 'type', 'uri'], JSON.stringify(link));
    const file = fileURLToPath(link.uri);
    assert.ok(fs.existsSync(file), `${link.uri} resolves to nothing`);
    assert.equal(fs.statSync(file).size, link.size, link.uri);
    assert.equal(path.basename(file), link.name);
    assert.match(link.mimeType, /^(video|audio|image|text|application)\/[a-z0-9.+-]+$/);
    linked.push(file);
  }
  return linked;
}

// A server with its own environment on top of the shared one, and a client on it.
async function startSession(extraEnv = {}) {
  const session = { stderr: '', errors: [] };
  session.transport = new StdioClientTransport({
    command: binary,
    args: [],
    cwd: path.join(dir, 'cwd'),
    env: {
      ...process.env,
      HOME: path.join(dir, 'home'),
      KINOROLL_OUTPUT_DIR: places.OUT,
      KINOROLL_TEMP_DIR: path.join(dir, 'tmp'),
      KINOROLL_WHISPER_PATH: path.join(fixtures, 'whisper_standin.sh'),
      ...extraEnv,
    },
    stderr: 'pipe',
  });
  session.transport.stderr.on('data', (chunk) => { session.stderr += chunk.toString(); });
  session.client = new Client({ name: 'reelwright-sdk-e2e', version: '1.0.0' });
  // The client hands the version it agreed on to transports that need it.
  session.transport.setProtocolVersion = (version) => { session.protocolVersion = version; };
  // A line on standard output that is not a protocol message, or an answer
  // to a request the client gave up on, lands here.
  session.client.onerror = (error) => session.errors.push(String(error));
  await session.client.connect(session.transport);
  return session;
}

function contentType(name) {
  if (name.endsWith('.html')) return 'text/html; charset=utf-8';
  if (name.endsWith('.mp4')) return 'video/mp4';
  if (name.endsWith('.vtt')) return 'text/vtt';
  if (name.endsWith('.m4a')) return 'audio/mp4';
  return 'application/octet-stream';
}

function startSite() {
  return new Promise((resolve) => {
    httpServer = http.createServer((req, res) => {
      const name = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '');
      const file = path.join(site, path.basename(name));
      if (!name || name.includes('/') || !fs.existsSync(file)) {
        res.writeHead(404, { 'Content-Type': 'text/plain' });
        res.end('not found');
        return;
      }
      const body = fs.readFileSync(file);
      res.writeHead(200, { 'Content-Type': contentType(name), 'Content-Length': body.length });
      res.end(req.method === 'HEAD' ? undefined : body);
    });
    httpServer.listen(0, '127.0.0.1', () => {
      baseUrl = `http://127.0.0.1:${httpServer.address().port}`;
      resolve();
    });
  });
}

function fill(value) {
  if (typeof value === 'string') {
    return value.replace(/\$(CLIP2|CLIP|AUDIO|IMAGE|SRT|WORDS|URL|OUT)/g, (_, key) => places[key]);
  }
  if (Array.isArray(value)) return value.map(fill);
  if (value && typeof value === 'object') {
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, fill(v)]));
  }
  return value;
}

before(async () => {
  assert.ok(fs.existsSync(binary), `no server binary at ${binary}`);
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'rw-sdk-'));
  site = path.join(dir, 'site');
  const media = path.join(dir, 'media');
  for (const d of [site, media, path.join(dir, 'home'), path.join(dir, 'cwd')]) fs.mkdirSync(d);

  makeClip(path.join(site, 'clip.mp4'));
  fs.writeFileSync(path.join(site, 'x.vtt'),
                   'WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nHello\n\n00:00:01.000 --> 00:00:02.000\nWorld\n');
  fs.writeFileSync(path.join(site, 'page.html'),
                   '<html><head><title>My Clip</title></head><body>' +
                   '<video src="clip.mp4"><track kind="subtitles" srclang="en" src="x.vtt"></video>' +
                   '</body></html>\n');
  ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=330:duration=2', '-c:a', 'aac', path.join(site, 'a.m4a'));
  fs.writeFileSync(path.join(site, 'audio.html'),
                   '<html><head><title>Song</title></head><body><audio src="a.m4a"></audio></body></html>\n');
  places.CLIP = path.join(media, 'clip.mp4');
  places.CLIP2 = path.join(media, 'clip two.mp4');
  places.AUDIO = path.join(media, 'voice.m4a');
  places.IMAGE = path.join(media, 'logo.png');
  places.SRT = path.join(media, 'subs.srt');
  places.WORDS = path.join(fixtures, 'clip.words.json');
  places.OUT = path.join(dir, 'out');
  fs.copyFileSync(path.join(site, 'clip.mp4'), places.CLIP);
  makeClip(places.CLIP2);
  ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=660:duration=2', '-c:a', 'aac', places.AUDIO);
  ffmpeg('-f', 'lavfi', '-i', 'color=c=red:size=32x32', '-frames:v', '1', places.IMAGE);
  fs.writeFileSync(places.SRT, '1\n00:00:00,000 --> 00:00:01,000\nHello\n\n2\n00:00:01,000 --> 00:00:02,000\nWorld\n');
  longClip = path.join(media, 'long.mp4');
  makeLongClip(longClip);
  await startSite();
  places.URL = baseUrl;

  session = await startSession();
  ({ client, transport } = session);
  // Every cancellation the client sends is noted with the server's children
  // at that moment, before it leaves.
  const send = transport.send.bind(transport);
  transport.send = (message, options) => {
    if (message.method === 'notifications/cancelled') {
      sentCancels.push({ message, children: childrenOf(transport.pid),
                         outputs: fs.existsSync(places.OUT) ? fs.readdirSync(places.OUT) : [] });
    }
    return send(message, options);
  };
});

after(async () => {
  if (client) await client.close();
  if (jobSession) await jobSession.client.close();
  if (httpServer) await new Promise((resolve) => httpServer.close(resolve));
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

test('initialize: the SDK asks for its latest version and gets it, with the server announced', async () => {
  assert.equal(session.protocolVersion, '2025-11-25');
  const version = client.getServerVersion();
  assert.deepEqual(Object.keys(version).sort(), ['description', 'name', 'title', 'version']);
  assert.equal(version.name, 'reelwright');
  assert.equal(version.version, '1.0.0');
  assert.equal(version.title, 'Reelwright');
  assert.match(version.description, /^[A-Z][^.]*\.$/);
  assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: true }, prompts: {} });
  assert.equal(client.getInstructions(), undefined);
  // Asked again by hand, each version is answered as the protocol's rules
  // say, and parses with the SDK's schema; the last one asked stays.
  for (const [asked, answered] of [['2025-06-18', '2025-06-18'], ['2025-03-26', '2024-11-05'],
                                   ['2024-11-05', '2024-11-05'], ['2025-11-25', '2025-11-25']]) {
    const again = await client.request(
      { method: 'initialize',
        params: { protocolVersion: asked, capabilities: {}, clientInfo: { name: 'again', version: '0' } } },
      InitializeResultSchema);
    assert.equal(again.protocolVersion, answered, asked);
    assert.equal(again.serverInfo.title, answered === '2024-11-05' ? undefined : 'Reelwright', asked);
    assert.deepEqual(again.capabilities.prompts, answered === '2024-11-05' ? undefined : {}, asked);
  }
  await client.ping();
  await client.request({ method: 'ping' }, EmptyResultSchema);
});

test('tools/list: every tool, sorted, each valid under the SDK schema', async () => {
  const raw = await client.request({ method: 'tools/list', params: {} }, ListToolsResultSchema);
  const strict = ListToolsResultSchema.safeParse(raw);
  assert.ok(strict.success, JSON.stringify(strict.error?.issues));
  assert.deepEqual(raw.tools.map((t) => t.name), kToolNames);
  assert.equal(raw.nextCursor, undefined);
  for (const tool of raw.tools) {
    assert.deepEqual(Object.keys(tool).sort(),
                     ['annotations', 'description', 'inputSchema', 'name', 'outputSchema', 'title'], tool.name);
    assert.match(tool.title, /^[A-Z][a-z]+( [a-z]+)*$/, tool.name);
    assert.equal(tool.outputSchema.type, 'object', tool.name);
    assert.deepEqual(tool.annotations, { destructiveHint: true, openWorldHint: true }, tool.name);
    assert.ok(tool.description.length > 0, tool.name);
    assert.equal(tool.inputSchema.type, 'object', tool.name);
    for (const [name, schema] of Object.entries(tool.inputSchema.properties)) {
      assert.ok(['string', 'number', 'boolean', 'object', 'array'].includes(schema.type), `${tool.name}.${name}`);
      assert.equal(typeof schema.description, 'string', `${tool.name}.${name}`);
    }
    for (const name of tool.inputSchema.required ?? []) {
      assert.ok(name in tool.inputSchema.properties, `${tool.name} requires undeclared ${name}`);
    }
  }
  // The schemas have teeth: the validator the client checks results with
  // turns down a trim answer that lacks its times or gives a wrong type.
  const trim = raw.tools.find((t) => t.name === 'trim_video');
  const validate = new AjvJsonSchemaValidator().getValidator(trim.outputSchema);
  assert.equal(validate({ status: 'ok', output: '/o/x.mp4', start: '00:00:01.000', end: '00:00:02.000' }).valid, true);
  assert.equal(validate({ status: 'ok', output: '/o/x.mp4' }).valid, false);
  assert.equal(validate({ status: 'ok', output: 5, start: '00:00:01.000', end: '00:00:02.000' }).valid, false);
  // The client's own helper agrees, and the cursor pages after a name.
  const listed = await client.listTools();
  assert.equal(listed.tools.length, kToolNames.length);
  const after = await client.listTools({ cursor: Buffer.from('merge_clips').toString('base64') });
  assert.deepEqual(after.tools.map((t) => t.name), kToolNames.slice(kToolNames.indexOf('mute_audio')));
});

test('tools/call: every tool on real fixtures', async (t) => {
  const called = new Set();
  let checks = 0;
  for (const entry of catalogue) {
    const args = fill(entry.arguments);
    await t.test(`${entry.tool} ${JSON.stringify(entry.arguments)}`, async () => {
      const result = await client.callTool({ name: entry.tool, arguments: args }, CallToolResultSchema,
                                           { timeout: kCallTimeoutMs });
      const parsed = CallToolResultSchema.safeParse(result);
      assert.ok(parsed.success, JSON.stringify(parsed.error?.issues));
      checks++;
      // One text item (then the sheet as an image for preview_video, then
      // the links), structured content, and isError only on failures. The
      // SDK itself checked the structured content against the tool's schema.
      assert.deepEqual(Object.keys(result).sort(),
                       entry.error ? ['content', 'isError', 'structuredContent'] : ['content', 'structuredContent'],
                       JSON.stringify(result));
      const linked = checkStructured(result);
      const images = ['preview_video', 'timeline_view'].includes(entry.tool) && !entry.error ? 1 : 0;
      assert.equal(result.content.length, 1 + images + linked.length);
      for (const image of result.content.slice(1, 1 + images)) {
        assert.deepEqual(Object.keys(image).sort(), ['data', 'mimeType', 'type']);
        assert.equal(image.type, 'image');
        assert.equal(image.mimeType, 'image/jpeg');
        const jpeg = Buffer.from(image.data, 'base64');
        assert.equal(jpeg.subarray(0, 2).toString('hex'), 'ffd8', 'the image is a JPEG');
      }
      assert.deepEqual(Object.keys(result.content[0]).sort(), ['text', 'type']);
      assert.equal(result.content[0].type, 'text');
      const text = result.content[0].text;
      if (entry.text !== undefined) {
        assert.equal(text, entry.text);
        return;
      }
      const data = JSON.parse(text);
      if (entry.error) {
        assert.equal(result.isError, true);
        assert.deepEqual(Object.keys(data), ['error', 'code', 'message', 'tool']);
        assert.equal(data.code, entry.error);
        assert.equal(data.tool, entry.tool);
        return;
      }
      assert.equal(result.isError, undefined, text);
      assert.deepEqual(Object.keys(data), entry.keys, text);
      // Files the call reports were written, inside the output directory,
      // each linked once.
      // (burn_captions and timeline_view name the transcript they read.)
      const drawn = ['burn_captions', 'timeline_view'].includes(entry.tool);
      const files = [data.output, data.file_path, data.srt_file, data.srt, data.vtt, data.ass, data.captions,
                     drawn ? undefined : data.transcript, ...(data.outputs ?? [])]
        .filter((f) => typeof f === 'string');
      for (const file of files) {
        if (entry.tool === 'generate_subtitles' || entry.tool === 'get_video_info') continue;
        assert.ok(fs.existsSync(file), `${entry.tool} reported ${file}, which does not exist`);
        assert.ok(path.resolve(file).startsWith(places.OUT + path.sep), `${file} is outside ${places.OUT}`);
      }
      assert.deepEqual([...linked].sort(), [...new Set(files.filter((f) => fs.existsSync(f)))].sort(), text);
      assert.ok(!linked.includes(args.input), 'an input is linked');
    });
    called.add(entry.tool);
  }
  assert.deepEqual([...called].sort(), kToolNames, 'the catalogue calls every tool');
  assert.ok(checks >= catalogue.length);
});

test('protocol errors come back as SDK errors with their codes', async () => {
  await assert.rejects(client.callTool({ name: 'no_such_tool', arguments: {} }),
                       (e) => e instanceof McpError && e.code === ErrorCode.InvalidParams);
  await assert.rejects(client.request({ method: 'resources/list' }, EmptyResultSchema),
                       (e) => e instanceof McpError && e.code === ErrorCode.MethodNotFound);
  await assert.rejects(client.request({ method: 'tools/list', params: { cursor: '%%%' } }, ListToolsResultSchema),
                       (e) => e instanceof McpError && e.code === ErrorCode.InvalidParams);
  // A failing tool is a result, not a protocol error.
  const failed = await client.callTool({ name: 'trim_video', arguments: {} });
  assert.equal(failed.isError, true);
  assert.equal(JSON.parse(failed.content[0].text).code, 'INVALID_INPUT');
});

test('prompts: listed and rendered through the client, each valid under the SDK schema', async () => {
  const listed = await client.listPrompts();
  assert.ok(ListPromptsResultSchema.safeParse(listed).success, JSON.stringify(listed));
  assert.deepEqual(listed.prompts.map((p) => p.name), ['candidate_shorts', 'clean_up_talk', 'make_short']);
  const after = await client.listPrompts({ cursor: Buffer.from('clean_up_talk').toString('base64') });
  assert.deepEqual(after.prompts.map((p) => p.name), ['make_short']);
  for (const prompt of listed.prompts) {
    assert.deepEqual(Object.keys(prompt).sort(), ['arguments', 'description', 'name', 'title'], prompt.name);
    assert.deepEqual(prompt.arguments[0], { name: 'input', description: prompt.arguments[0].description,
                                            required: true });
    const args = Object.fromEntries(prompt.arguments.map((a) => [a.name, `<${a.name}>`]));
    const got = await client.getPrompt({ name: prompt.name, arguments: args });
    assert.ok(GetPromptResultSchema.safeParse(got).success, JSON.stringify(got));
    assert.equal(got.description, prompt.description);
    assert.equal(got.messages.length, 1);
    assert.equal(got.messages[0].role, 'user');
    assert.equal(got.messages[0].content.type, 'text');
    for (const name of Object.keys(args)) assert.ok(got.messages[0].content.text.includes(`<${name}>`), name);
  }
  for (const [name, args] of [['no_such_prompt', {}], ['make_short', {}], ['make_short', { input: 'x'.repeat(5000) }]]) {
    await assert.rejects(client.getPrompt({ name, arguments: args }),
                         (e) => e instanceof McpError && e.code === ErrorCode.InvalidParams, name);
  }
});

// The arguments of the long call: a manual grade of the long clip.
const longCall = () => ({ name: 'color_grade', arguments: { input: longClip, brightness: 0.05 } });

test('progress keeps a call alive past a timeout shorter than the call', async () => {
  const timeout = 3000;
  const seen = [];
  const started = Date.now();
  const result = await client.callTool(longCall(), CallToolResultSchema,
                                       { timeout, resetTimeoutOnProgress: true, onprogress: (p) => seen.push(p) });
  const took = Date.now() - started;
  assert.ok(took > timeout, `the call took ${took} ms, no longer than its timeout: the long clip is too short here`);
  longAnswer = textOf(result);
  assert.equal(result.isError, undefined, longAnswer);
  const data = JSON.parse(longAnswer);
  assert.deepEqual(Object.keys(data), ['output', 'preset', 'status'], longAnswer);
  assert.deepEqual(probe(data.output).streams.map((s) => s.codec_type).sort(), ['audio', 'video']);

  // Several figures, strictly increasing, out of the clip's length.
  assert.ok(seen.length >= 3, JSON.stringify(seen));
  for (const [i, p] of seen.entries()) {
    assert.deepEqual(Object.keys(p).sort(), ['message', 'progress', 'total'], JSON.stringify(p));
    assert.ok(Math.abs(p.total - kLongSeconds) < 0.1, JSON.stringify(p));
    assert.ok(p.progress >= 0 && p.progress <= p.total, JSON.stringify(p));
    if (i > 0) assert.ok(p.progress > seen[i - 1].progress, JSON.stringify(seen));
    assert.match(p.message, new RegExp(`^Encoding \\d+:\\d{2} of ${kLongClock} \\(\\d+%\\)$`));
  }
});

test('a timeout cancels the call: its ffmpeg is gone, no partial output, the next call works', async () => {
  const output = path.join(places.OUT, 'cancelled.mp4');
  const timeout = 2000; // well under background_after (40 s by default)
  sentCancels.length = 0;
  await assert.rejects(
    client.callTool({ ...longCall(), arguments: { ...longCall().arguments, output } },
                    CallToolResultSchema, { timeout }),
    (e) => e instanceof McpError && e.code === ErrorCode.RequestTimeout);

  // The SDK sent the cancellation while ffmpeg was writing the output.
  assert.equal(sentCancels.length, 1);
  const [{ message, children, outputs }] = sentCancels;
  assert.equal(typeof message.params.requestId, 'number');
  const encoders = children.filter((c) => c.comm === 'ffmpeg');
  assert.equal(encoders.length, 1, `no ffmpeg ran when the client gave up: ${JSON.stringify(children)}`);
  // ffmpeg writes a hidden file of its own beside the output, moved over it only when done.
  const hidden = /^\.cancelled\.[A-Za-z0-9]{8}\.mp4$/;
  assert.ok(outputs.some((name) => hidden.test(name)), `nothing written yet: ${outputs}`);
  assert.ok(!outputs.includes('cancelled.mp4'), `the output's name was written before the end: ${outputs}`);

  // Within a second its process group is gone, reaped, and the partial file removed.
  const { pgid } = encoders[0];
  const left = () => childrenOf(transport.pid).filter((c) => c.comm === 'ffmpeg');
  const deadline = Date.now() + 1000;
  const partial = () => fs.readdirSync(places.OUT).filter((name) => hidden.test(name));
  while ((groupAlive(pgid) || left().length > 0 || partial().length > 0) && Date.now() < deadline) await sleep(20);
  assert.equal(groupAlive(pgid), false, "the cancelled ffmpeg's process group still has members");
  assert.deepEqual(left(), []);
  assert.deepEqual(partial(), [], 'the partial output was left');
  assert.equal(fs.existsSync(output), false, 'something was written at the output name');

  // The next call works, on the same output path.
  const next = await client.callTool({ name: 'color_grade', arguments: { input: places.CLIP, output } },
                                     CallToolResultSchema, { timeout: kCallTimeoutMs });
  assert.equal(next.isError, undefined, textOf(next));
  assert.equal(JSON.parse(textOf(next)).output, output);
  assert.equal(decodeErrors(output), '');
  // No answer came for the cancelled request (the SDK would report one it no longer waits for).
  assert.deepEqual(session.errors, []);
});

test('a call that outlasts background_after comes back as a job that get_job_status carries to COMPLETED', async () => {
  // What the call alone answers (made here when the progress test did not run).
  longAnswer ??= textOf(await client.callTool(longCall(), CallToolResultSchema, { timeout: kCallTimeoutMs }));
  const { output } = JSON.parse(longAnswer);
  fs.rmSync(output);
  // The same output directory as the plain call's, so the same answer.
  jobSession = await startSession({ KINOROLL_BACKGROUND_AFTER: '2', KINOROLL_OUTPUT_DIR: path.dirname(output) });
  const jobs = jobSession.client;

  // With a progress token too: once the call is a job, its progress goes to the job only.
  const first = await jobs.callTool(longCall(), CallToolResultSchema,
                                    { timeout: kCallTimeoutMs, onprogress: () => {} });
  assert.equal(first.isError, undefined, textOf(first));
  const running = JSON.parse(textOf(first));
  assert.deepEqual(Object.keys(running), ['job_id', 'message', 'status', 'tool'], textOf(first));
  assert.deepEqual(checkStructured(first), [], 'the running answer links nothing yet');
  const id = running.job_id;
  assert.match(id, /^job_[a-z0-9]{8}$/);
  assert.equal(running.status, 'running');
  assert.equal(running.tool, 'color_grade');
  assert.equal(running.message, `Still working after 2 s; the work goes on in the background. Call get_job_status with id ${id} for progress and the result, or cancel_job to stop it.`);

  const listed = JSON.parse(textOf(await jobs.callTool({ name: 'list_jobs', arguments: {} })));
  assert.deepEqual(listed.map((j) => [j.id, j.tool, j.status]), [[id, 'color_grade', 'RUNNING']]);

  // Each get_job_status waits up to 2 s for the end.
  let job;
  let status;
  for (let i = 0; i < 60; i++) {
    status = await jobs.callTool({ name: 'get_job_status', arguments: { id } });
    job = JSON.parse(textOf(status));
    if (job.status !== 'RUNNING') break;
  }
  // The finished job links the file its call wrote.
  assert.deepEqual(checkStructured(status), [output]);
  assert.deepEqual(job, { error: '', id, output: longAnswer, progress: job.progress, status: 'COMPLETED',
                          tool: 'color_grade' });
  assert.match(job.progress, new RegExp(`^\\d+% — \\d+:\\d{2} of ${kLongClock}$`));
  const file = probe(output);
  assert.deepEqual(file.streams.map((s) => s.codec_type).sort(), ['audio', 'video']);
  assert.ok(Math.abs(Number(file.format.duration) - kLongSeconds) < 0.2, file.format.duration);

  // End of input after the job: exit 0, nothing but whole protocol lines, only the start-up line logged.
  const child = jobSession.transport._process;
  await jobs.close();
  assert.equal(child.exitCode, 0);
  assert.deepEqual(jobSession.errors, []);
  assert.equal(jobSession.stderr.split('\n').filter((l) => l.length > 0).length, 1, jobSession.stderr);
  jobSession = null;
});

test('end of input: the server exits 0 and logged only its start-up line', async () => {
  // The transport keeps its child private; its exit status is the point here.
  const child = transport._process;
  assert.ok(child, 'the server is still running');
  // close() ends the server's input first and waits for it to exit.
  await client.close();
  client = null;
  assert.equal(child.exitCode, 0);
  assert.deepEqual(session.errors, []);
  const lines = session.stderr.split('\n').filter((l) => l.length > 0);
  assert.equal(lines.length, 1, session.stderr);
  assert.match(lines[0], /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} Reelwright MCP server starting \(stdio\)\.\.\.$/);
});
