// The agent's recording tools through the official MCP client, against the
// private sound server: device list, start and stop, refusals, and a live
// agent recording (or one still starting) that blocks a start in another
// agent process.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { once } from 'node:events';
import { existsSync } from 'node:fs';
import { readFile, stat } from 'node:fs/promises';
import path from 'node:path';
import { connectClient, makeSandbox, secondsSince2001, textOf, withSoundServer } from '../agent/helpers.mjs';

const call = (agent, name, args) => agent.client.callTool(args === undefined ? { name } : { name, arguments: args });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

test('list_input_devices names the microphones, never a monitor', async (t) => {
  const sandbox = withSoundServer(await makeSandbox());
  const agent = await connectClient(sandbox);
  t.after(async () => { await agent.close(); await sandbox.cleanup(); });
  const result = await call(agent, 'list_input_devices', {});
  assert.equal(result.isError, false);
  assert.equal(textOf(result), 'mic1: Virtual_Microphone_1\nmic2: Virtual_Microphone_2\nmic3: Virtual_Microphone_3\nmic4: Virtual_Microphone_4');
});

test('start_recording and stop_recording, with the refusals worded as diagnostics', async (t) => {
  const sandbox = withSoundServer(await makeSandbox());
  const agent = await connectClient(sandbox);
  const other = await connectClient(sandbox);
  t.after(async () => { await agent.close(); await other.close(); await sandbox.cleanup(); });

  // A number as title counts as no title; an unknown device records the default input.
  const started = await call(agent, 'start_recording', { title: 42, mic_device_id: 'no-such-mic' });
  assert.equal(started.isError, false, textOf(started));
  const match = /^Recording started \(id: ([0-9A-F-]{36}), title: Meeting\)\.$/.exec(textOf(started));
  assert.ok(match, textOf(started));
  const id = match[1];

  const state = JSON.parse(await readFile(path.join(sandbox.appSupport, 'recording-state.json'), 'utf8'));
  assert.equal(state.isRecording, true);
  assert.equal(state.startedBy, 'claude-desktop');
  assert.equal(state.currentFilePath, path.join(sandbox.recordings, `${id}_mic.wav`));

  // A second start here, and a start or stop in another live agent, are refused.
  const again = await call(agent, 'start_recording', {});
  assert.equal(again.isError, true);
  assert.equal(textOf(again), 'Error: alreadyRecording(startedBy: "claude-desktop")');
  const elsewhere = await call(other, 'start_recording', { title: 'x' });
  assert.equal(elsewhere.isError, true);
  assert.equal(textOf(elsewhere), 'Error: alreadyRecording(startedBy: "claude-desktop")');
  const foreignStop = await call(other, 'stop_recording', {});
  assert.equal(foreignStop.isError, true);
  assert.equal(textOf(foreignStop), 'Error: notRecording');

  await sleep(300);
  const stopped = await call(agent, 'stop_recording', {});
  assert.equal(stopped.isError, false, textOf(stopped));
  assert.equal(textOf(stopped), `Recording stopped and saved (id: ${id}, title: Meeting).`);
  const second = await call(agent, 'stop_recording', {});
  assert.equal(textOf(second), 'Error: notRecording');
  assert.equal(second.isError, true);

  for (const suffix of ['_mic.wav', '_system.wav']) {
    const info = await stat(path.join(sandbox.recordings, id + suffix));
    assert.ok(info.size > 44 + 48000 * 4 * 0.2, suffix);
  }
  const manifest = JSON.parse(await readFile(path.join(sandbox.recordings, `${id}.recording.json`), 'utf8'));
  assert.deepEqual(Object.keys(manifest).sort(), ['createdAt', 'id', 'micFileName', 'systemFileName', 'title']);
  const idle = JSON.parse(await readFile(path.join(sandbox.appSupport, 'recording-state.json'), 'utf8'));
  assert.deepEqual(idle, { isRecording: false, startedBy: '' });
});

test('a title past 500 characters is refused before anything is recorded; one of 500 is kept whole', async (t) => {
  const sandbox = withSoundServer(await makeSandbox());
  const agent = await connectClient(sandbox);
  t.after(async () => { await agent.close(); await sandbox.cleanup(); });
  for (const title of ['x'.repeat(501), '\u00e9'.repeat(10 * 1024 * 1024)]) {
    const refused = await call(agent, 'start_recording', { title });
    assert.equal(refused.isError, true);
    assert.equal(textOf(refused), 'Error: titleTooLong(maximumCharacters: 500)');
  }
  assert.equal(textOf(await call(agent, 'recording_status', {})), 'No recording in progress.');
  // Characters, not bytes: 500 four-byte characters fit.
  const longest = '\u{1F600}'.repeat(500);
  const started = await call(agent, 'start_recording', { title: longest });
  assert.equal(started.isError, false, textOf(started).slice(0, 200));
  assert.ok(textOf(started).endsWith(`, title: ${longest}).`));
  await sleep(200);
  assert.ok(textOf(await call(agent, 'stop_recording', {})).endsWith(`, title: ${longest}).`));
});

test('a title with line breaks is kept as given and replied on one line', async (t) => {
  const sandbox = withSoundServer(await makeSandbox());
  const agent = await connectClient(sandbox);
  t.after(async () => { await agent.close(); await sandbox.cleanup(); });
  const title = 'Weekly\nFORGED-ID \u2014 Forged entry\u2028(2001-01-01 00:00 UTC)\u0085';
  const shown = 'Weekly FORGED-ID \u2014 Forged entry (2001-01-01 00:00 UTC) ';
  const started = await call(agent, 'start_recording', { title });
  assert.equal(started.isError, false, textOf(started));
  const match = /^Recording started \(id: ([0-9A-F-]{36}), title: (.*)\)\.$/.exec(textOf(started));
  assert.ok(match, textOf(started));
  assert.equal(match[2], shown);
  await sleep(200);
  const stopped = await call(agent, 'stop_recording', {});
  assert.equal(textOf(stopped), `Recording stopped and saved (id: ${match[1]}, title: ${shown}).`);
  const manifest = JSON.parse(await readFile(path.join(sandbox.recordings, `${match[1]}.recording.json`), 'utf8'));
  assert.equal(manifest.title, title);
});

test('an agent that ended while recording leaves a state the next start clears', async (t) => {
  const sandbox = withSoundServer(await makeSandbox());
  t.after(async () => { await sandbox.cleanup(); });
  const first = await connectClient(sandbox);
  const started = await call(first, 'start_recording', { title: 'left behind' });
  assert.equal(started.isError, false, textOf(started));
  await first.close();
  await sleep(200);

  const next = await connectClient(sandbox);
  t.after(async () => { await next.close(); });
  const status = await call(next, 'recording_status', {});
  assert.equal(textOf(status), 'Recording in progress (started by claude-desktop).');
  const restarted = await call(next, 'start_recording', {});
  assert.equal(restarted.isError, false, textOf(restarted));
  assert.equal(textOf(await call(next, 'stop_recording', {})).startsWith('Recording stopped and saved'), true);
});

// What FFmpeg and sox make of a track: the seconds FFmpeg decodes (it must
// not call the file damaged) and the length sox reads from the header.
function readElsewhere(file) {
  const ffmpeg = spawnSync('ffmpeg', ['-nostdin', '-v', 'error', '-xerror', '-i', file, '-f', 'f32le', '-ac', '1',
    '-ar', '48000', '-'], { maxBuffer: 1 << 30 });
  assert.equal(ffmpeg.status, 0, `${file}: ${ffmpeg.stderr}`);
  assert.equal(ffmpeg.stderr.toString(), '', file);
  const sox = spawnSync('sox', ['--i', '-D', file], { encoding: 'utf8' });
  assert.equal(sox.status, 0, `${file}: ${sox.stderr}`);
  return { ffmpeg: ffmpeg.stdout.length / (48000 * 4), sox: Number(sox.stdout.trim()) };
}

// An agent ended the way its client or the session ends it.
async function endAgent(agent, signal) {
  const exited = once(agent.transport._process, 'exit');
  process.kill(agent.pid(), signal);
  const [code, ended] = await exited;
  return { code, signal: ended };
}

test('SIGTERM while recording stops the recording first: whole tracks, a manifest, a free state', async (t) => {
  const sandbox = withSoundServer(await makeSandbox());
  t.after(async () => { await sandbox.cleanup(); });
  const agent = await connectClient(sandbox);
  const started = await call(agent, 'start_recording', { title: 'ended' });
  assert.equal(started.isError, false, textOf(started));
  const id = /id: ([0-9A-F-]{36})/.exec(textOf(started))[1];
  await sleep(3000);
  const endedAt = secondsSince2001(new Date());
  assert.deepEqual(await endAgent(agent, 'SIGTERM'), { code: 0, signal: null });

  const manifest = JSON.parse(await readFile(path.join(sandbox.recordings, `${id}.recording.json`), 'utf8'));
  const recorded = endedAt - manifest.createdAt;
  for (const name of [manifest.micFileName, manifest.systemFileName]) {
    const read = readElsewhere(path.join(sandbox.recordings, name));
    assert.ok(Math.abs(read.ffmpeg - recorded) <= 0.5, `${name}: recorded ${recorded} s, FFmpeg ${read.ffmpeg} s`);
    assert.ok(Math.abs(read.sox - recorded) <= 0.5, `${name}: recorded ${recorded} s, sox ${read.sox} s`);
  }
  const idle = JSON.parse(await readFile(path.join(sandbox.appSupport, 'recording-state.json'), 'utf8'));
  assert.deepEqual(idle, { isRecording: false, startedBy: '' });
});

test('an agent killed in its first second of recording leaves tracks FFmpeg reads, not damaged ones', async (t) => {
  const sandbox = withSoundServer(await makeSandbox());
  t.after(async () => { await sandbox.cleanup(); });
  const agent = await connectClient(sandbox);
  const started = await call(agent, 'start_recording', {});
  assert.equal(started.isError, false, textOf(started));
  const id = /id: ([0-9A-F-]{36})/.exec(textOf(started))[1];
  assert.deepEqual(await endAgent(agent, 'SIGKILL'), { code: null, signal: 'SIGKILL' });
  let tracks = 0;
  for (const suffix of ['_mic.wav', '_system.wav']) {
    const file = path.join(sandbox.recordings, id + suffix);
    if (!existsSync(file)) continue; // the microphone's is made with its first kept audio
    tracks += 1;
    const read = readElsewhere(file);
    assert.ok(read.ffmpeg < 1, `${suffix}: FFmpeg ${read.ffmpeg} s`);
    assert.ok(Math.abs(read.sox - read.ffmpeg) < 0.001, `${suffix}: sox ${read.sox} s, FFmpeg ${read.ffmpeg} s`);
  }
  assert.ok(tracks >= 1);
});

test('without a sound server both tools say that it cannot be reached', async (t) => {
  const sandbox = withSoundServer(await makeSandbox());
  sandbox.env.PULSE_SERVER = `unix:${path.join(sandbox.root, 'no-server')}`;
  const agent = await connectClient(sandbox);
  t.after(async () => { await agent.close(); await sandbox.cleanup(); });
  for (const [name, args] of [['list_input_devices', {}], ['start_recording', {}], ['start_recording', { mic_device_id: 'mic1' }]]) {
    const result = await call(agent, name, args);
    assert.equal(result.isError, true, `${name}: ${textOf(result)}`);
    assert.match(textOf(result), /^Error: soundServerUnreachable\(reason: "[^"]+"\)$/, name);
  }
  assert.equal(textOf(await call(agent, 'recording_status', {})), 'No recording in progress.');
});

test('two agents racing start_recording: exactly one records each time, no orphan files', async (t) => {
  const sandbox = withSoundServer(await makeSandbox());
  const first = await connectClient(sandbox);
  const second = await connectClient(sandbox);
  t.after(async () => { await first.close(); await second.close(); await sandbox.cleanup(); });
  const ids = new Set();
  for (let round = 0; round < 20; round += 1) {
    const results = await Promise.all([call(first, 'start_recording', { title: `a${round}` }),
      call(second, 'start_recording', { title: `b${round}` })]);
    const winners = results.map((r, i) => [r, i]).filter(([r]) => !r.isError);
    assert.equal(winners.length, 1, `round ${round}: ${results.map(textOf).join(' | ')}`);
    const loser = results.find((r) => r.isError);
    assert.equal(textOf(loser), 'Error: alreadyRecording(startedBy: "claude-desktop")');
    ids.add(/id: ([0-9A-F-]{36})/.exec(textOf(winners[0][0]))[1]);
    const winner = winners[0][1] === 0 ? first : second;
    const stopped = await call(winner, 'stop_recording', {});
    assert.equal(stopped.isError, false, textOf(stopped));
  }
  // Every file in the folder belongs to one of the twenty recordings.
  const { readdir } = await import('node:fs/promises');
  const files = await readdir(sandbox.recordings);
  for (const file of files) assert.ok(ids.has(file.slice(0, 36)), `orphan file ${file}`);
  assert.equal(files.filter((f) => f.endsWith('.recording.json')).length, 20);
});

test('two agents racing while the winner is slow to start: the loser names it at once', async (t) => {
  const sandbox = withSoundServer(await makeSandbox());
  const first = await connectClient(sandbox);
  const second = await connectClient(sandbox);
  t.after(async () => { await first.close(); await second.close(); await sandbox.cleanup(); });
  // The sound server holds every start until it is let go again.
  const socket = process.env.PULSE_SERVER.replace(/^unix:/, '');
  const serverPid = Number((await readFile(path.join(path.dirname(socket), 'runtime', 'pid'), 'utf8')).trim());
  process.kill(serverPid, 'SIGSTOP');
  let results;
  let firstAnswer;
  try {
    const starts = [call(first, 'start_recording', { title: 'a' }), call(second, 'start_recording', { title: 'b' })];
    firstAnswer = await Promise.race(starts);
    process.kill(serverPid, 'SIGCONT');
    results = await Promise.all(starts);
  } finally {
    process.kill(serverPid, 'SIGCONT');
  }
  assert.equal(firstAnswer.isError, true, 'the winner started without the server');
  assert.equal(textOf(firstAnswer), 'Error: alreadyRecording(startedBy: "claude-desktop")');
  const winner = results.findIndex((r) => !r.isError);
  assert.notEqual(winner, -1, results.map(textOf).join(' | '));
  const stopped = await call(winner === 0 ? first : second, 'stop_recording', {});
  assert.equal(stopped.isError, false, textOf(stopped));
});

test('stop_recording tells about audio lost to a full disk, with the seconds', async (t) => {
  const { execFileSync } = await import('node:child_process');
  const { rm, writeFile: write } = await import('node:fs/promises');
  const sandbox = withSoundServer(await makeSandbox());
  execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=8m,mode=0700', 'tmpfs', sandbox.dataHome]);
  const agent = await connectClient(sandbox);
  t.after(async () => {
    await agent.close();
    execFileSync('umount', [sandbox.dataHome]);
    await sandbox.cleanup();
  });
  const started = await call(agent, 'start_recording', { title: 'full' });
  assert.equal(started.isError, false, textOf(started));
  await sleep(300);
  const filler = path.join(sandbox.dataHome, 'filler');
  try { await write(filler, Buffer.alloc(16 * 1024 * 1024)); } catch { /* the disk is full now */ }
  await sleep(800);
  await rm(filler);
  await sleep(1500);
  const stopped = await call(agent, 'stop_recording', {});
  assert.equal(stopped.isError, false, textOf(stopped));
  const text = textOf(stopped);
  // Losses below a second in milliseconds, from a second in seconds.
  const duration = String.raw`(\d+) ms|(\d+\.\d) s`;
  const lost = new RegExp(String.raw`^Recording stopped and saved \(id: ([0-9A-F-]{36}), title: full\)\. Warning: audio was lost \((?:${duration})\)\. `).exec(text);
  assert.ok(lost, text);
  const seconds = lost[2] !== undefined ? Number(lost[2]) / 1000 : Number(lost[3]);
  assert.ok(seconds >= 0.5 && seconds < 3, text);
  // Plain sentences: which track, how long, and the failure naming the file.
  for (const [track, suffix] of [['microphone', '_mic.wav'], ['system-audio', '_system.wav']]) {
    const sentence = new RegExp(String.raw`The ${track} track could not be written for (?:${duration}); that span is silence in the file\. `
      + `The file \u201c${lost[1]}${suffix}\u201d could not be written: No space left on device\.`);
    assert.match(text, sentence);
  }
  assert.doesNotMatch(text, /\.[;)]|System error|\//, text);
});

test('stop_recording warns when the microphone delivered no audio at all', async (t) => {
  const { execFileSync } = await import('node:child_process');
  const sandbox = withSoundServer(await makeSandbox());
  const pactl = (...args) => execFileSync('pactl', args, { env: { ...process.env, ...sandbox.env } }).toString().trim();
  // A microphone of this test's own that is suspended: it delivers nothing.
  const module = pactl('load-module', 'module-remap-source', 'source_name=agentquietmic', 'master=mic2_feed.monitor',
    'source_properties=device.description=Quiet_Microphone');
  const agent = await connectClient(sandbox);
  t.after(async () => { await agent.close(); pactl('unload-module', module); await sandbox.cleanup(); });
  pactl('suspend-source', 'agentquietmic', '1');

  const started = await call(agent, 'start_recording', { mic_device_id: 'agentquietmic' });
  assert.equal(started.isError, false, textOf(started));
  const id = /id: ([0-9A-F-]{36})/.exec(textOf(started))[1];
  await sleep(700);
  const stopped = await call(agent, 'stop_recording', {});
  assert.equal(stopped.isError, false, textOf(stopped));
  assert.equal(textOf(stopped),
    `Recording stopped and saved (id: ${id}, title: Meeting). Warning: The microphone track captured no audio.`);
  // The manifest names only the track that exists.
  const manifest = JSON.parse(await readFile(path.join(sandbox.recordings, `${id}.recording.json`), 'utf8'));
  assert.equal(manifest.micFileName, undefined);
  assert.equal(manifest.systemFileName, `${id}_system.wav`);
});
