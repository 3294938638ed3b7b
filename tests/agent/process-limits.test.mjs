// The agent under a limit on the processes of the user it runs as (a
// per-user limit, a container's pids limit, a service's task limit), which
// refuses threads. As root it runs as another user (see limits.mjs); where
// that user cannot reach the agent or the sandbox, these tests are skipped
// and say why.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { availableParallelism } from 'node:os';
import path from 'node:path';
import { connectClient, installTinyModels, makeSandbox, run, textOf } from './helpers.mjs';
import { anotherUserRefusal, assertStoreAnswers, processLimitedLauncher, sandboxWithRecording, sanitized } from './limits.mjs';

const skip = sanitized || (await anotherUserRefusal()) || false;

test('the agent starts and answers under a limit of 4 processes', { skip }, async (t) => {
  const sandbox = await sandboxWithRecording();
  let agent;
  t.after(async () => { await agent?.close(); await sandbox.cleanup(); });
  agent = await connectClient(sandbox, { launcher: processLimitedLauncher(sandbox, ['--nproc=4']) });
  await assertStoreAnswers(agent.client, 'nproc 4');
  // No sound server in the sandbox: a clear error, whichever is met first.
  const start = await agent.client.callTool({ name: 'start_recording', arguments: {} });
  assert.equal(start.isError, true);
  assert.match(textOf(start), /^Error: (threadsRefused|soundServerUnreachable)\(reason: "[^"]+"\)$/);
  assert.equal(agent.stderr(), '');
});

test('a transcription under a process limit below the processor count answers its transcript', { skip }, async (t) => {
  const sandbox = await makeSandbox();
  t.after(() => sandbox.cleanup());
  await installTinyModels(sandbox);
  await mkdir(sandbox.recordings, { recursive: true });
  run('espeak-ng', ['-v', 'en-us', '-w', path.join(sandbox.recordings, 'CALL_mic.wav'), 'Good morning, I will share my screen now.']);
  run('espeak-ng', ['-v', 'en-gb+f3', '-w', path.join(sandbox.recordings, 'CALL_system.wav'), 'Thank you, we can all see it.']);
  await sandbox.writeManifest({ id: 'CALL', title: 'Call', createdAt: '2024-03-05T14:07:09Z', micFileName: 'CALL_mic.wav', systemFileName: 'CALL_system.wav' });

  // One process: no thread at all beside the agent's main one. One below
  // the processors: the compute threads are granted in part.
  const limits = [...new Set([1, Math.max(1, availableParallelism() - 1)])];
  for (const limit of limits) {
    const agent = await connectClient(sandbox, { launcher: processLimitedLauncher(sandbox, [`--nproc=${limit}`]) });
    try {
      // The client's own wait (a minute) bounds the call.
      const result = await agent.client.callTool({ name: 'transcribe_recording', arguments: { recording_id: 'CALL', model: 'small' } });
      assert.equal(result.isError, false, `nproc ${limit}: ${textOf(result)}`);
      const lines = textOf(result).split('\n').filter(Boolean);
      assert.ok(lines.length > 0, `nproc ${limit}: an empty transcript`);
      for (const line of lines) assert.match(line, /^\[\d\d:\d\d:\d\d\] ((Me|Speaker \d+): )?\S/, `nproc ${limit}`);
    } finally {
      await agent.close();
    }
  }
});
