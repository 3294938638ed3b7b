// Shared helpers for the agent's protocol tests: a sandboxed data folder with
// fixture files, the real TalvoroAgent spawned inside it, and either the
// official MCP client or a raw line channel connected to it.
//
//   const sandbox = await makeSandbox();
//   await sandbox.writeManifest({ id: 'A', title: 'Weekly', createdAt: '2024-03-05T14:07:09.6Z' });
//   const { client, close } = await connectClient(sandbox);
//   const result = await client.callTool({ name: 'list_recordings', arguments: {} });
//   assert.equal(textOf(result), 'A — Weekly (2024-03-05 14:07:09 +0000)');
//   await close(); await sandbox.cleanup();
import { spawn, spawnSync } from 'node:child_process';
import { mkdtemp, mkdir, rename, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { once } from 'node:events';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');

// Runs a program to its end; throws with its error output when it fails.
export function run(command, args) {
  const result = spawnSync(command, args, { encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`${command} ${args.join(' ')} failed: ${result.stderr}`);
}

// A tiny random-weight Whisper checkpoint with the published tokenizer
// layout: the four files of a downloaded model, in `folder`.
export function makeTinyWhisperModel(folder) {
  run('/usr/bin/python3', [path.join(root, 'tests/whisper/make_checkpoint.py'), folder, '--preset', 'tiny']);
  run('/usr/bin/python3', [path.join(root, 'tests/whisper/make_tokenizer.py'), '--vocab-size', '51865', folder]);
}

// The speaker network (random weights at the real shapes), as its download
// leaves it, in `folder`.
export function makeSpeakerModel(folder) {
  const maker = process.env.TALVORO_MAKE_SPEAKER_MODEL;
  if (!maker) throw new Error('TALVORO_MAKE_SPEAKER_MODEL is not set');
  run(maker, [folder]);
}

// The tiny checkpoint remembered as the downloaded model of `tierKey` (every
// other tier counts as not downloaded), and the diarizer's network in its
// download folder, in the sandbox.
export async function installTinyModels(sandbox, tierKey = 'small') {
  const model = path.join(sandbox.root, 'tiny-model');
  makeTinyWhisperModel(model);
  makeSpeakerModel(path.join(sandbox.dataHome, 'Talvoro', 'Models', 'hub', 'pyannote', 'wespeaker-voxceleb-resnet34-LM'));
  await mkdir(path.join(sandbox.configHome, 'Talvoro'), { recursive: true });
  await writeFile(path.join(sandbox.configHome, 'Talvoro', 'defaults.json'),
    JSON.stringify({ [`whisper.modelFolder.${tierKey}`]: model }));
}

// CTest passes the built program; by hand the default build folder is used.
export const agentPath = path.resolve(
  process.env.TALVORO_AGENT ?? path.resolve(here, '../../build/Talvoro/TalvoroAgent'));

// Seconds since 2001-01-01 00:00:00 UTC, the manifests' date unit.
const referenceDateMs = Date.UTC(2001, 0, 1);
export function secondsSince2001(date) {
  const ms = typeof date === 'string' ? Date.parse(date) : date.getTime();
  return (ms - referenceDateMs) / 1000;
}

// A temporary HOME with its own XDG data and config folders. `env` is what the
// agent runs with; TZ is set far from UTC so UTC formatting is really tested.
export async function makeSandbox() {
  const root = await mkdtemp(path.join(tmpdir(), 'talvoro-agent-'));
  const home = path.join(root, 'home');
  const dataHome = path.join(root, 'data');
  const configHome = path.join(root, 'config');
  for (const dir of [home, dataHome, configHome]) await mkdir(dir, { recursive: true });
  const appSupport = path.join(dataHome, 'Talvoro');
  const recordings = path.join(appSupport, 'Recordings');
  return {
    root,
    home,
    dataHome,
    configHome,
    appSupport,
    recordings,
    env: {
      HOME: home,
      XDG_DATA_HOME: dataHome,
      XDG_CONFIG_HOME: configHome,
      TMPDIR: root,
      TZ: 'Pacific/Kiritimati',
      PATH: process.env.PATH ?? '/usr/bin:/bin',
      // Under scripts/test-sanitizers: the agent's reports reach its files.
      ...Object.fromEntries(['ASAN_OPTIONS', 'LSAN_OPTIONS', 'UBSAN_OPTIONS', 'TSAN_OPTIONS']
        .filter((name) => process.env[name] !== undefined).map((name) => [name, process.env[name]])),
    },
    // Writes <id>.recording.json. `manifest` is an object (createdAt may be an
    // ISO date string, converted to the file's seconds) or the raw file text.
    async writeManifest(manifest, fileName) {
      await mkdir(recordings, { recursive: true });
      let text = manifest;
      if (typeof manifest !== 'string') {
        const fields = { ...manifest };
        if (typeof fields.createdAt === 'string') fields.createdAt = secondsSince2001(fields.createdAt);
        text = JSON.stringify(fields);
        fileName ??= `${manifest.id}.recording.json`;
      }
      await writeFile(path.join(recordings, fileName), text);
    },
    // Writes recording-state.json from an object or raw text.
    async writeState(state) {
      await mkdir(appSupport, { recursive: true });
      const text = typeof state === 'string' ? state : JSON.stringify(state);
      await writeFile(path.join(appSupport, 'recording-state.json'), text);
    },
    async cleanup() {
      await rm(root, { recursive: true, force: true });
    },
  };
}

// Points the sandbox at the private sound server the calling test runs
// against (its PULSE_SERVER), with that server's client configuration.
export function withSoundServer(sandbox) {
  sandbox.env.PULSE_SERVER = process.env.PULSE_SERVER;
  const socket = process.env.PULSE_SERVER.replace(/^unix:/, '');
  sandbox.env.PULSE_CLIENTCONFIG = path.join(path.dirname(socket), 'client.conf');
  return sandbox;
}

// Spawns the agent in the sandbox and connects the official client.
// `negotiatedVersion()` gives the protocol version the client accepted;
// `stderr()` what the agent wrote to its standard error so far; `pid()` the
// process the client spawned. `launcher` is a command with its arguments the
// agent runs under (e.g. loopbackHub's), the agent's path appended; `cwd` its
// working folder (the sandbox's root by default).
export async function connectClient(sandbox, { clientName = 'talvoro-tests', launcher = [], cwd = sandbox.root } = {}) {
  const [command, ...args] = [...launcher, agentPath];
  const transport = new StdioClientTransport({
    command,
    args,
    env: sandbox.env,
    cwd,
    stderr: 'pipe',
  });
  let stderrText = '';
  transport.stderr?.on('data', (chunk) => { stderrText += chunk; });
  let negotiated;
  transport.setProtocolVersion = (version) => { negotiated = version; };
  // How the agent ended, once it has (the client library only says that the
  // connection closed): recorded as soon as it is spawned, as an agent that
  // ends during the handshake is a loss to explain too.
  let ending = null;
  const start = transport.start.bind(transport);
  transport.start = async () => {
    await start();
    transport._process.once('exit', (code, signal) => { ending = { code, signal }; });
  };
  const explained = new WeakSet();
  const lost = (error) => {
    if (ending === null || !(error instanceof Error) || explained.has(error)) return error;
    explained.add(error);
    const how = ending.signal ? `was ended by ${ending.signal}` : `ended with exit status ${ending.code}`;
    error.message += ` (the agent ${how}; its standard error: ${stderrText.trim() || 'nothing'})`;
    return error;
  };
  const client = new Client({ name: clientName, version: '1.0.0' });
  // Under the sanitizers the agent runs several times slower than the
  // client's one-minute wait for an answer allows.
  const timeScale = Number(process.env.TALVORO_TEST_TIME_SCALE ?? 1);
  const request = client.request.bind(client);
  client.request = (message, schema, options) => request(message, schema,
    timeScale > 1 ? { timeout: 60000 * timeScale, ...options } : options).catch((error) => { throw lost(error); });
  try {
    await client.connect(transport);
  } catch (error) {
    throw lost(error);
  }
  const spawnedPid = transport.pid;
  return {
    client,
    transport,
    negotiatedVersion: () => negotiated,
    stderr: () => stderrText,
    pid: () => spawnedPid,
    close: () => client.close(),
  };
}

// Why the loopback hub cannot be had on this machine, or null when it can:
// its namespace needs privileges that containers and chroots may withhold.
// The reason is printed (the line CTest takes for a skip) and is what the
// tests that need the hub pass as their skip.
export function hubRefusal() {
  const result = spawnSync(path.join(root, 'scripts/hub-test-server'), ['check'], { encoding: 'utf8' });
  if (result.status === 0) return null;
  if (result.status === 77) {
    const reason = result.stderr.trim();
    console.log(reason);
    return reason;
  }
  throw new Error(`hub-test-server check failed: ${result.stderr}`);
}

// The loopback hub as https://huggingface.co for a program run under
// `launcher` (scripts/hub-test-server run: a private network and mount
// namespace, the hub's certificate in the system's store). `serve` sets how
// a repository is served, read by the hub on each request:
//   hub.serve('openai/whisper-small', { folder, behaviour: 'web-page', files: ['model.safetensors'] });
// `ended(pid)` resolves once the launched process has gone (it stops the hub
// by pid on its way out) and fails when it has not within ten seconds.
export function loopbackHub(sandbox) {
  const stateDir = path.join(sandbox.root, 'hub');
  return {
    stateDir,
    launcher: [path.join(root, 'scripts/hub-test-server'), 'run', stateDir],
    async serve(repository, setting) {
      const file = path.join(stateDir, 'repositories', `${repository}.json`);
      await mkdir(path.dirname(file), { recursive: true });
      // Whole, as the hub reads it on each request.
      await writeFile(`${file}.tmp`, JSON.stringify(setting));
      await rename(`${file}.tmp`, file);
    },
    async ended(pid) {
      const deadline = Date.now() + 10000;
      for (;;) {
        try {
          process.kill(pid, 0);
        } catch {
          return;
        }
        if (Date.now() > deadline) throw new Error(`the hub's launcher (pid ${pid}) did not end`);
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    },
  };
}

// The text of a tool result, which must be exactly one text item.
export function textOf(result) {
  if (!Array.isArray(result.content) || result.content.length !== 1 || result.content[0].type !== 'text') {
    throw new Error(`not a single text item: ${JSON.stringify(result)}`);
  }
  return result.content[0].text;
}

// Spawns the agent with raw pipes, for tests below the client library.
// send() writes a message (object → one JSON line; string → as is);
// next() resolves with the next stdout line parsed as JSON (it fails the test
// when a line is not JSON); lines() has every stdout line so far.
export function spawnRaw(sandbox) {
  const child = spawn(agentPath, [], { env: sandbox.env, cwd: sandbox.root, stdio: ['pipe', 'pipe', 'pipe'] });
  const lines = [];
  const waiting = [];
  let pending = '';
  let stderr = '';
  let ended = false;
  const deliver = () => {
    while (waiting.length && (lines.length > waiting[0].index || ended)) {
      const { index, resolve, reject } = waiting.shift();
      if (index >= lines.length) { reject(new Error('agent output ended')); continue; }
      try { resolve(JSON.parse(lines[index])); } catch (e) { reject(new Error(`stdout line is not JSON: ${lines[index]}`)); }
    }
  };
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    pending += chunk;
    let newline;
    while ((newline = pending.indexOf('\n')) >= 0) {
      lines.push(pending.slice(0, newline));
      pending = pending.slice(newline + 1);
    }
    deliver();
  });
  child.stdout.on('end', () => {
    if (pending) lines.push(pending);
    ended = true;
    deliver();
  });
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = once(child, 'exit').then(([code, signal]) => ({ code, signal }));
  let readIndex = 0;
  return {
    child,
    send(message) {
      child.stdin.write(typeof message === 'string' ? message : `${JSON.stringify(message)}\n`);
    },
    next() {
      return new Promise((resolve, reject) => {
        waiting.push({ index: readIndex++, resolve, reject });
        deliver();
      });
    },
    closeInput() { child.stdin.end(); },
    exited,
    lines: () => lines.slice(),
    unterminated: () => pending,
    stderr: () => stderr,
  };
}

export const initializeRequest = (id = 1, protocolVersion = '2025-11-25') => ({
  jsonrpc: '2.0',
  id,
  method: 'initialize',
  params: { protocolVersion, capabilities: {}, clientInfo: { name: 'raw', version: '1' } },
});

export const toolCall = (id, name, args) => ({
  jsonrpc: '2.0',
  id,
  method: 'tools/call',
  params: args === undefined ? { name } : { name, arguments: args },
});
