// transcribe_recording when the models must be downloaded, through the
// agent's real download path: the agent runs where the loopback hub is
// https://huggingface.co and is trusted through the system's certificate
// store, as a company's filtering proxy is. A hub that sends a web page, one
// whose body never ends, and one that announces more than the disk holds
// each get a reply naming the problem and leave nothing that looks like a
// model; the same agent then downloads from a good hub and transcribes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cp, mkdir, readdir, readFile, stat, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { connectClient, hubRefusal, loopbackHub, makeSandbox, makeSpeakerModel, makeTinyWhisperModel, run, textOf } from './helpers.mjs';

const whisperRepository = 'openai/whisper-small';
// Where the machine grants no private network namespace, these tests skip.
const skip = hubRefusal() ?? false;
const speakerRepository = 'pyannote/wespeaker-voxceleb-resnet34-LM';

// Entries of a folder, none when it is missing.
async function entries(folder) {
  try {
    return await readdir(folder);
  } catch (error) {
    if (error.code === 'ENOENT') return [];
    throw error;
  }
}

// A sandbox with what the hub serves (a tiny Whisper checkpoint and the
// speaker network, random weights) and a spoken file to transcribe.
async function sandboxWithServedModels() {
  const sandbox = await makeSandbox();
  const served = { whisper: path.join(sandbox.root, 'served', 'whisper-small'), speaker: path.join(sandbox.root, 'served', 'speaker') };
  makeTinyWhisperModel(served.whisper);
  makeSpeakerModel(served.speaker);
  await mkdir(sandbox.recordings, { recursive: true });
  const speech = path.join(sandbox.recordings, 'speech.wav');
  run('espeak-ng', ['-v', 'en-us', '-w', speech, 'Good morning, I will share my screen now.']);
  return { sandbox, served, speech };
}

test('a misbehaving hub installs nothing, and a good one then downloads and transcribes', { skip }, async (t) => {
  const { sandbox, served, speech } = await sandboxWithServedModels();

  const hub = loopbackHub(sandbox);
  const agent = await connectClient(sandbox, { launcher: hub.launcher });
  t.after(async () => {
    await agent.close();
    await hub.ended(agent.pid());
    await sandbox.cleanup();
  });

  const models = path.join(sandbox.appSupport, 'Models', 'hub');
  const folders = { whisper: path.join(models, 'openai', 'whisper', 'whisper-small'), speaker: path.join(models, speakerRepository) };
  // What a folder must hold to be taken for a model, and the served file
  // each part is measured against.
  const judgedBy = { whisper: 'config.json', speaker: 'config.yaml' };

  const cases = [
    { label: 'a web page for the weights', model: 'whisper', setting: { behaviour: 'web-page', files: ['model.safetensors'] },
      reply: 'Error: unexpectedContent(file: "model.safetensors", reason: "a web page")' },
    { label: 'weights whose body never ends', model: 'whisper', setting: { behaviour: 'endless', files: ['model.safetensors'] },
      reply: /^Error: sizeExceeded\(file: "model\.safetensors", limit: \d+\)$/ },
    { label: 'sizes beyond the disk', model: 'whisper', setting: { behaviour: 'huge' },
      reply: /^Error: insufficientSpace\(needed: 4000000000000000, available: \d+\)$/ },
    { label: 'a web page for the speaker network', model: 'speaker', setting: { behaviour: 'web-page', files: ['pytorch_model.bin'] },
      reply: 'Error: unexpectedContent(file: "pytorch_model.bin", reason: "a web page")' },
  ];
  const repositories = { whisper: whisperRepository, speaker: speakerRepository };
  for (const c of cases) {
    for (const model of ['whisper', 'speaker'])
      await hub.serve(repositories[model], { folder: served[model], ...(model === c.model ? c.setting : {}) });
    const result = await agent.client.callTool({ name: 'transcribe_recording', arguments: { file_path: speech, model: 'small' } });
    assert.equal(result.isError, true, c.label);
    if (typeof c.reply === 'string') assert.equal(textOf(result), c.reply, c.label);
    else assert.match(textOf(result), c.reply, c.label);

    const left = await entries(folders[c.model]);
    assert.ok(!left.includes(judgedBy[c.model]), `${c.label}: the folder looks complete: ${left}`);
    for (const file of c.setting.files ?? []) assert.ok(!left.includes(file), `${c.label}: ${file} was installed`);
    for (const part of left.filter((name) => name.endsWith('.incomplete'))) {
      const announced = (await stat(path.join(served[c.model], part.slice(0, -'.incomplete'.length)))).size;
      assert.ok((await stat(path.join(folders[c.model], part))).size <= announced, `${c.label}: ${part} is larger than its file`);
    }
  }

  for (const model of ['whisper', 'speaker']) await hub.serve(repositories[model], { folder: served[model] });
  const result = await agent.client.callTool({ name: 'transcribe_recording', arguments: { file_path: speech, model: 'small' } });
  assert.equal(result.isError, false, textOf(result));
  const lines = textOf(result).split('\n').filter(Boolean);
  assert.ok(lines.length > 0, 'the transcript is empty');
  for (const line of lines) assert.match(line, /^\[\d\d:\d\d:\d\d\] (Speaker \d+: )?\S/);
  for (const model of ['whisper', 'speaker']) {
    assert.deepEqual((await entries(folders[model])).sort(), (await entries(served[model])).sort(), `the ${model} folder`);
  }
});

test('a model damaged on disk is named in the reply, taken away, and fetched again by the next call', { skip }, async (t) => {
  const { sandbox, served, speech } = await sandboxWithServedModels();

  // Both models as an older download left them: every file in place, the
  // weights a network filter's block page.
  const models = path.join(sandbox.appSupport, 'Models', 'hub');
  const folders = { whisper: path.join(models, 'openai', 'whisper', 'whisper-small'), speaker: path.join(models, speakerRepository) };
  const weights = { whisper: 'model.safetensors', speaker: 'pytorch_model.bin' };
  const blockPage = '<!DOCTYPE html>\n<html><body>This download is blocked by your network.</body></html>\n';
  for (const model of ['whisper', 'speaker']) {
    await cp(served[model], folders[model], { recursive: true });
    await writeFile(path.join(folders[model], weights[model]), blockPage);
  }

  const hub = loopbackHub(sandbox);
  await hub.serve(whisperRepository, { folder: served.whisper });
  await hub.serve(speakerRepository, { folder: served.speaker });
  const agent = await connectClient(sandbox, { launcher: hub.launcher });
  t.after(async () => {
    await agent.close();
    await hub.ended(agent.pid());
    await sandbox.cleanup();
  });
  const transcribe = () => agent.client.callTool({ name: 'transcribe_recording', arguments: { file_path: speech, model: 'small' } });

  // The Whisper model is loaded first; its damage is the reply, naming the
  // file in the model's folder, and only that file goes.
  const tokenizer = await readFile(path.join(folders.whisper, 'tokenizer.json'));
  let result = await transcribe();
  assert.equal(result.isError, true);
  assert.equal(textOf(result), `Error: invalidModel(reason: "${path.join(folders.whisper, 'model.safetensors')}: `
    + 'header length 5789751444030890300 exceeds the file")');
  assert.ok(!(await entries(folders.whisper)).includes('model.safetensors'));
  assert.deepEqual(await readFile(path.join(folders.whisper, 'tokenizer.json')), tokenizer);

  // The next call fetches the weights, then meets the speaker network's damage.
  result = await transcribe();
  assert.equal(result.isError, true);
  assert.match(textOf(result), /^Error: invalidSpeakerModel\(kind: badArchive, reason: ".*pytorch_model\.bin: no end-of-directory record/);
  assert.ok(!(await entries(folders.speaker)).includes('pytorch_model.bin'));

  // And the one after that fetches the network and transcribes.
  result = await transcribe();
  assert.equal(result.isError, false, textOf(result));
  assert.ok(textOf(result).split('\n').filter(Boolean).length > 0, 'the transcript is empty');
  for (const model of ['whisper', 'speaker'])
    assert.deepEqual(await readFile(path.join(folders[model], weights[model])), await readFile(path.join(served[model], weights[model])));
});
