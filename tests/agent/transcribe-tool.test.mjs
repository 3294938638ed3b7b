// transcribe_recording through the official MCP client: argument handling,
// the pipeline's errors, and both roads (own recording by id, file by path)
// with a tiny random-weight checkpoint remembered as a downloaded model.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdir, readdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { connectClient, makeSandbox, textOf } from './helpers.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');

function run(command, args) {
  const result = spawnSync(command, args, { encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`${command} ${args.join(' ')} failed: ${result.stderr}`);
}

// A sandbox with recordings, a tiny checkpoint and the diarizer's network
// (random weights) in its download folder. `tierKey` is the tier the model is
// remembered under; every other tier counts as not downloaded.
async function sandboxWithModel(tierKey = 'small') {
  const sandbox = await makeSandbox();
  const model = path.join(sandbox.root, 'tiny-model');
  run('/usr/bin/python3', [path.join(root, 'tests/whisper/make_checkpoint.py'), model, '--preset', 'tiny']);
  run('/usr/bin/python3', [path.join(root, 'tests/whisper/make_tokenizer.py'), '--vocab-size', '51865', model]);
  const speakerModel = process.env.TALVORO_MAKE_SPEAKER_MODEL;
  if (!speakerModel) throw new Error('TALVORO_MAKE_SPEAKER_MODEL is not set');
  run(speakerModel, [path.join(sandbox.dataHome, 'Talvoro', 'Models', 'hub', 'pyannote', 'wespeaker-voxceleb-resnet34-LM')]);
  await mkdir(path.join(sandbox.configHome, 'Talvoro'), { recursive: true });
  await writeFile(path.join(sandbox.configHome, 'Talvoro', 'defaults.json'),
    JSON.stringify({ [`whisper.modelFolder.${tierKey}`]: model }));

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
