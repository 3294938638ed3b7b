// Where the agent's files go on machines set up the way people set them up,
// through the official MCP client against the private sound server: a data
// folder whose path passes through a link and "..", and a relative
// XDG_CONFIG_HOME, which every part of the process must ignore.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { lstat, mkdir, readdir, symlink, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { connectClient, makeSandbox, makeSpeakerModel, makeTinyWhisperModel, run, textOf, withSoundServer } from '../agent/helpers.mjs';

const call = (agent, name, args) => agent.client.callTool({ name, arguments: args });

// Records for as long as `speech` plays into the default microphone.
async function recordSpeech(agent, sandbox, speech) {
  const started = await call(agent, 'start_recording', { title: 'Weekly' });
  assert.equal(started.isError, false, textOf(started));
  const id = /id: ([0-9A-F-]{36})/.exec(textOf(started))[1];
  // The player gets only the server's address: it is not under test.
  const { PULSE_SERVER, PULSE_CLIENTCONFIG } = sandbox.env;
  execFileSync('paplay', ['--device=mic1_feed', speech], { env: { ...process.env, PULSE_SERVER, PULSE_CLIENTCONFIG } });
  const stopped = await call(agent, 'stop_recording', {});
  assert.equal(stopped.isError, false, textOf(stopped));
  assert.match(textOf(stopped), /^Recording stopped and saved /);
  return id;
}

async function exists(file) {
  try {
    await lstat(file);
    return true;
  } catch (error) {
    if (error.code === 'ENOENT') return false;
    throw error;
  }
}

test('a data folder reached through a link and ".." records and transcribes where the kernel resolves it', async (t) => {
  const sandbox = withSoundServer(await makeSandbox());
  const { home } = sandbox;
  // ~/.config is a link into a dotfiles checkout. The path's text says
  // ~/.local/share; the kernel goes through the link and finds
  // ~/dotfiles/.local/share.
  await mkdir(path.join(home, 'dotfiles', 'config'), { recursive: true });
  await symlink(path.join('dotfiles', 'config'), path.join(home, '.config'));
  sandbox.env.XDG_DATA_HOME = `${home}/.config/../.local/share`;
  const real = path.join(home, 'dotfiles', '.local', 'share', 'Talvoro');

  const model = path.join(sandbox.root, 'tiny-model');
  makeTinyWhisperModel(model);
  makeSpeakerModel(path.join(real, 'Models', 'hub', 'pyannote', 'wespeaker-voxceleb-resnet34-LM'));
  await mkdir(path.join(sandbox.configHome, 'Talvoro'), { recursive: true });
  await writeFile(path.join(sandbox.configHome, 'Talvoro', 'defaults.json'),
    JSON.stringify({ 'whisper.modelFolder.small': model }));
  const speech = path.join(sandbox.root, 'speech.wav');
  run('espeak-ng', ['-v', 'en-us', '-w', speech, 'Good morning, I will share my screen now.']);

  const agent = await connectClient(sandbox);
  t.after(async () => { await agent.close(); await sandbox.cleanup(); });
  const id = await recordSpeech(agent, sandbox, speech);

  const transcribed = await call(agent, 'transcribe_recording', { recording_id: id, model: 'small' });
  assert.equal(transcribed.isError, false, textOf(transcribed));
  const lines = textOf(transcribed).split('\n').filter(Boolean);
  assert.ok(lines.length > 0, 'the transcript is empty');
  for (const line of lines) assert.match(line, /^\[\d\d:\d\d:\d\d\] (Me: )?\S/);

  const stored = (await readdir(path.join(real, 'Recordings'))).sort();
  assert.deepEqual(stored, [`${id}.recording.json`, `${id}_mic.wav`, `${id}_system.wav`]);
  assert.equal(await exists(path.join(home, '.local')), false, 'folders were made at the path\'s text');
});

test('a relative XDG_CONFIG_HOME has nothing written under the working folder during a recording', async (t) => {
  const sandbox = withSoundServer(await makeSandbox());
  // The sound server's client library reads the variable too: left in the
  // environment, it puts its cookie in <working folder>/config-here/pulse.
  sandbox.env.XDG_CONFIG_HOME = 'config-here';
  const working = path.join(sandbox.root, 'working');
  await mkdir(working);
  const speech = path.join(sandbox.root, 'speech.wav');
  run('espeak-ng', ['-v', 'en-us', '-w', speech, 'One short sentence.']);

  const agent = await connectClient(sandbox, { cwd: working });
  t.after(async () => { await agent.close(); await sandbox.cleanup(); });
  const id = await recordSpeech(agent, sandbox, speech);

  assert.deepEqual(await readdir(working), []);
  assert.ok(await exists(path.join(sandbox.recordings, `${id}.recording.json`)));
});
