// transcribe_recording through the official MCP client: argument handling,
// the pipeline's errors, and both roads (own recording by id, file by path)
// with a tiny random-weight checkpoint remembered as a downloaded model.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdir, readdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { connectClient, initializeRequest, installTinyModels, makeSandbox, run, spawnRaw, textOf, toolCall } from './helpers.mjs';

// A sandbox with recordings, a tiny checkpoint and the diarizer's network
// (random weights) in its download folder. `tierKey` is the tier the model is
// remembered under; every other tier counts as not downloaded.
async function sandboxWithModel(tierKey = 'small') {
  const sandbox = await makeSandbox();
  await installTinyModels(sandbox, tierKey);

  await mkdir(sandbox.recordings, { recursive: true });
  const say = (file, voice, text) => run('espeak-ng', ['-v', voice, '-w', path.join(sandbox.recordings, file), text]);
  say('CALL_mic.wav', 'en-us', 'Good morning, I will share my screen now.');
  say('CALL_system.wav', 'en-gb+f3', 'Thank you, we can all see it clearly.');
  run('sox', ['-n', '-r', '16000', '-c', '1', path.join(sandbox.recordings, 'QUIET_system.wav'), 'trim', '0', '2']);
  await writeFile(path.join(sandbox.recordings, 'notes.m4a'), 'not audio');
  const manifest = (id, fields) => sandbox.writeManifest({ id, title: id, createdAt: '2024-03-05T14:07:09Z', ...fields });
  await manifest('CALL', { micFileName: 'CALL_mic.wav', systemFileName: 'CALL_system.wav' });
  await manifest('QUIET', { micFileName: 'missing_mic.wav', systemFileName: 'QUIET_system.wav' });
  await manifest('IMPORT', { importedFileName: 'CALL_system.wav' });
  return sandbox;
}

const lineShape = /^\[\d\d:\d\d:\d\d\] ((Me|Speaker \d+): )?\S/;

test('transcribe_recording answers bad requests with the fixed texts', async (t) => {
  const sandbox = await sandboxWithModel();
  const agent = await connectClient(sandbox);
  t.after(async () => { await agent.close(); await sandbox.cleanup(); });
  const call = (args) => agent.client.callTool(args === undefined ? { name: 'transcribe_recording' } : { name: 'transcribe_recording', arguments: args });
  const existing = path.join(sandbox.recordings, 'CALL_system.wav');

  const cases = [
    ['no arguments', undefined, 'Provide either recording_id or file_path.'],
    ['empty arguments', {}, 'Provide either recording_id or file_path.'],
    ['only model and language', { model: 'small', language: 'en' }, 'Provide either recording_id or file_path.'],
    ['a numeric id and no path', { recording_id: 42 }, 'Provide either recording_id or file_path.'],
    ['unknown id', { recording_id: 'NOPE' }, 'No recording found with id NOPE.'],
    ['unknown id wins over an existing file', { recording_id: 'NOPE', file_path: existing }, 'No recording found with id NOPE.'],
    ['an id that is not a plain name', { recording_id: '../CALL' }, 'No recording found with id ../CALL.'],
    ['an import addressed by its id', { recording_id: 'IMPORT', model: 'small' }, 'Error: recordingHasNoTracks'],
    ['a recording without sound', { recording_id: 'QUIET', model: 'small' }, 'Error: emptyRecording'],
    ['a file that is not audio', { file_path: path.join(sandbox.recordings, 'notes.m4a'), model: 'small' }, 'Error: emptyRecording'],
    ['a missing file', { file_path: path.join(sandbox.root, 'absent.wav'), model: 'small' }, 'Error: emptyRecording'],
    ['an unknown language', { file_path: existing, model: 'small', language: 'xx' }, 'Error: unsupportedLanguage(code: "xx")'],
  ];
  for (const [label, args, expected] of cases) {
    const result = await call(args);
    assert.equal(result.isError, true, label);
    assert.equal(textOf(result), expected, label);
  }
});

test('transcribe_recording transcribes an own recording and a file, and stores nothing', async (t) => {
  const sandbox = await sandboxWithModel();
  const agent = await connectClient(sandbox);
  t.after(async () => { await agent.close(); await sandbox.cleanup(); });
  const before = (await readdir(sandbox.recordings)).sort();

  const own = await agent.client.callTool({ name: 'transcribe_recording', arguments: { recording_id: 'CALL', model: 'small' } });
  assert.equal(own.isError, false, textOf(own));
  for (const line of textOf(own).split('\n').filter(Boolean)) assert.match(line, lineShape);

  // A numeric id counts as not given: the file is transcribed instead.
  const file = await agent.client.callTool({
    name: 'transcribe_recording',
    arguments: { recording_id: 7, file_path: path.join(sandbox.recordings, 'CALL_system.wav'), model: 'small', language: 3 },
  });
  assert.equal(file.isError, false, textOf(file));
  for (const line of textOf(file).split('\n').filter(Boolean)) {
    assert.match(line, lineShape);
    assert.doesNotMatch(line, /\] Me: /, 'a file has no microphone speaker');
  }

  assert.deepEqual((await readdir(sandbox.recordings)).sort(), before, 'no transcript file was written');
});

test('an unknown model text falls back to large-v3_turbo silently', async (t) => {
  // Only large-v3_turbo is "downloaded": a call that picked another tier
  // would try the network and fail.
  const sandbox = await sandboxWithModel('large-v3_turbo');
  const agent = await connectClient(sandbox);
  t.after(async () => { await agent.close(); await sandbox.cleanup(); });
  for (const model of ['SMALL', 'large-v3-turbo', undefined]) {
    const args = { file_path: path.join(sandbox.recordings, 'CALL_mic.wav') };
    if (model) args.model = model;
    const result = await agent.client.callTool({ name: 'transcribe_recording', arguments: args });
    assert.equal(result.isError, false, `${model}: ${textOf(result)}`);
  }
});

// A WAV file of the given header fields around `data`.
function wavFile({ rate, channels = 1, formatTag = 1, bits = 16 }, data) {
  const header = Buffer.alloc(44);
  const block = channels * bits / 8;
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(formatTag, 20);
  header.writeUInt16LE(channels, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * block, 28);
  header.writeUInt16LE(block, 32);
  header.writeUInt16LE(bits, 34);
  header.write('data', 36);
  header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}

// Loud 16-bit noise, fixed so a failure reproduces.
function noise16(frames) {
  const data = Buffer.alloc(frames * 2);
  let state = 12345;
  for (let i = 0; i < frames; i += 1) {
    state = (state * 1103515245 + 12345) % 2147483648;
    data.writeInt16LE((state % 40000) - 20000, i * 2);
  }
  return data;
}

// 32-bit float samples from `value(i)`.
function float32(frames, value) {
  const data = Buffer.alloc(frames * 4);
  for (let i = 0; i < frames; i += 1) data.writeFloatLE(value(i), i * 4);
  return data;
}

// The own recording's speech as a 32-bit float WAV in `folder`: its path,
// its bytes and where its samples start.
async function floatSpeech(sandbox, folder) {
  const speechFile = path.join(folder, 'speech.wav');
  run('sox', [path.join(sandbox.recordings, 'CALL_mic.wav'), '-e', 'floating-point', '-b', '32', speechFile]);
  const speech = await readFile(speechFile);
  return { speechFile, speech, dataAt: speech.indexOf('data') + 8 };
}

const sha256 = async (file) => createHash('sha256').update(await readFile(file)).digest('hex');

test('files whose header or samples are not audio are empty, answered at once, and left as they were', async (t) => {
  const sandbox = await sandboxWithModel();
  const agent = await connectClient(sandbox);
  t.after(async () => { await agent.close(); await sandbox.cleanup(); });
  const folder = path.join(sandbox.root, 'crafted');
  await mkdir(folder);
  const notNumbers = [NaN, Infinity, -Infinity];
  // Some 60 KB each: at 1 Hz the first claims over eight hours.
  const cases = [
    ['1 Hz', wavFile({ rate: 1 }, noise16(30000))],
    ['3 Hz', wavFile({ rate: 3 }, noise16(30000))],
    ['10 Hz stereo', wavFile({ rate: 10, channels: 2 }, noise16(30000))],
    ['100 Hz', wavFile({ rate: 100 }, noise16(30000))],
    ['999 Hz', wavFile({ rate: 999 }, noise16(30000))],
    ['NaN and infinities, five seconds', wavFile({ rate: 16000, formatTag: 3, bits: 32 }, float32(80000, (i) => notNumbers[i % 3]))],
    ['NaN and infinities, half a second', wavFile({ rate: 48000, formatTag: 3, bits: 32 }, float32(24000, (i) => notNumbers[i % 3]))],
  ];
  for (const [label, bytes] of cases) {
    const file = path.join(folder, `${label}.wav`);
    await writeFile(file, bytes);
    const before = await sha256(file);
    const started = Date.now();
    const result = await agent.client.callTool({ name: 'transcribe_recording', arguments: { file_path: file, model: 'small' } });
    t.diagnostic(`${label}: answered in ${Date.now() - started} ms`);
    assert.equal(result.isError, true, label);
    assert.equal(textOf(result), 'Error: emptyRecording', label);
    assert.equal(await sha256(file), before, `${label} was left as it was`);
  }

  // The control: real speech at an ordinary rate, and the same speech with a
  // few samples that are not numbers, transcribe.
  const { speechFile, speech, dataAt } = await floatSpeech(sandbox, folder);
  const spoiled = Buffer.from(speech);
  for (let at = dataAt; at + 4 <= spoiled.length; at += 4 * 997) spoiled.writeFloatLE(notNumbers[(at / 4) % 3], at);
  const spoiledFile = path.join(folder, 'speech with a few NaN.wav');
  await writeFile(spoiledFile, spoiled);
  for (const file of [speechFile, spoiledFile]) {
    const result = await agent.client.callTool({ name: 'transcribe_recording', arguments: { file_path: file, model: 'small' } });
    assert.equal(result.isError, false, `${file}: ${textOf(result)}`);
    for (const line of textOf(result).split('\n').filter(Boolean)) assert.match(line, lineShape);
  }
});

test('samples far past full scale are loud sound, never the model\'s fault', async (t) => {
  const sandbox = await sandboxWithModel();
  const agent = await connectClient(sandbox);
  t.after(async () => { await agent.close(); await sandbox.cleanup(); });
  const folder = path.join(sandbox.root, 'loud');
  await mkdir(folder);
  // The speech scaled so its peak is `peak`.
  const { speech, dataAt } = await floatSpeech(sandbox, folder);
  let loudest = 0;
  for (let at = dataAt; at + 4 <= speech.length; at += 4) loudest = Math.max(loudest, Math.abs(speech.readFloatLE(at)));
  const scaled = (peak) => {
    const bytes = Buffer.from(speech);
    for (let at = dataAt; at + 4 <= bytes.length; at += 4) bytes.writeFloatLE(bytes.readFloatLE(at) / loudest * peak, at);
    return bytes;
  };
  // A damaged recorder's output: the largest floats, signs at random.
  let state = 777;
  const damaged = float32(3 * 48000 * 2, () => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state % 2 ? 3e38 : -3e38;
  });
  const cases = [
    ['speech peaking at 3e38', scaled(3e38)],
    ['speech peaking at 1e30', scaled(1e30)],
    ['samples of 3e38, 48 kHz stereo', wavFile({ rate: 48000, channels: 2, formatTag: 3, bits: 32 }, damaged)],
  ];
  for (const [label, bytes] of cases) {
    const file = path.join(folder, `${label}.wav`);
    await writeFile(file, bytes);
    const result = await agent.client.callTool({ name: 'transcribe_recording', arguments: { file_path: file, model: 'small' } });
    assert.equal(result.isError, false, `${label}: ${textOf(result)}`);
    for (const line of textOf(result).split('\n').filter(Boolean)) assert.match(line, lineShape, label);
  }
});

// CPU time the process has used, in seconds (utime + stime of /proc/PID/stat,
// in the kernel's 100 ticks a second).
async function cpuSeconds(pid) {
  const fields = (await readFile(`/proc/${pid}/stat`, 'utf8')).split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

test('the client closing its end during a transcription ends the agent with status 0, never a signal', async (t) => {
  const sandbox = await sandboxWithModel();
  t.after(() => sandbox.cleanup());
  // Ten minutes of speech: the products of the transcription and of the
  // speaker network run all through it.
  const clip = path.join(sandbox.root, 'clip.wav');
  const long = path.join(sandbox.root, 'long.wav');
  run('espeak-ng', ['-w', clip, 'Good morning everyone. Let us start with the quarterly numbers, which look better than '
    + 'we expected. Next, we need to talk about hiring for the support team, because the queue keeps growing.']);
  run('sox', [clip, '-r', '16000', '-c', '1', long, 'repeat', '60', 'trim', '0', '600']);

  const agent = spawnRaw(sandbox);
  agent.send(initializeRequest(1));
  await agent.next();
  agent.send({ jsonrpc: '2.0', method: 'notifications/initialized' });
  agent.send(toolCall(2, 'transcribe_recording', { file_path: long, model: 'small' }));
  // Well into the work: past loading the model, computing.
  while ((await cpuSeconds(agent.child.pid)) < 2) await new Promise((resolve) => setTimeout(resolve, 50));
  agent.closeInput();
  assert.deepEqual(await agent.exited, { code: 0, signal: null }, agent.stderr());
});
