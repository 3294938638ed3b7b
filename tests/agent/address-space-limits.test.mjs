// The agent under a tight address space (a service's or a shell's memory
// limit): whatever step memory runs out at, it answers, and says so.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { connectClient, installTinyModels, makeSandbox, run, textOf } from './helpers.mjs';
import { assertStoreAnswers, limitedLauncher, sandboxWithRecording, sanitized } from './limits.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const skip = sanitized;

// The address space the agent takes once it has answered the handshake.
async function settledAddressSpace(sandbox) {
  const agent = await connectClient(sandbox);
  try {
    await agent.client.listTools();
    return Number(/^VmSize:\s+(\d+) kB/m.exec(readFileSync(`/proc/${agent.pid()}/status`, 'utf8'))[1]) * 1024;
  } finally {
    await agent.close();
  }
}

test('under a tight address space the agent answers, and a recording says memory was refused', { skip }, async (t) => {
  const sandbox = await sandboxWithRecording();
  // A running sound server, so a refusal cannot be its fault.
  const pulse = await mkdtemp(path.join(tmpdir(), 'talvoro-limits-pulse-'));
  t.after(async () => {
    run(path.join(root, 'scripts/pulse-test-server'), ['stop', pulse]);
    await rm(pulse, { recursive: true, force: true });
    await sandbox.cleanup();
  });
  run(path.join(root, 'scripts/pulse-test-server'), ['start', pulse]);
  sandbox.env.PULSE_SERVER = `unix:${path.join(pulse, 'native')}`;

  // Room for a tool call's thread, less than the sound library's memory
  // pool; and 1 GiB, where the pthread build of the matrix library kept
  // retrying its buffers.
  const tight = await settledAddressSpace(sandbox) + 32 * 1024 * 1024;
  for (const limit of [tight, 1024 * 1024 * 1024]) {
    const agent = await connectClient(sandbox, { launcher: limitedLauncher([`--as=${limit}`]) });
    try {
      await assertStoreAnswers(agent.client, `address space ${limit}`);
      if (limit !== tight) continue;
      const start = await agent.client.callTool({ name: 'start_recording', arguments: {} });
      assert.equal(textOf(start), 'Error: memoryRefused(reason: "Cannot allocate memory")');
      const status = await agent.client.callTool({ name: 'recording_status', arguments: {} });
      assert.equal(textOf(status), 'No recording in progress.');
    } finally {
      await agent.close();
    }
  }
});

// Memory runs out at a different step under each limit: the model's files,
// the tokenizer's document, the products' kernels, a compute thread's
// buffers, the speaker network. Under every one the agent answers the call,
// with the transcript or saying that memory was refused, and lives on.
test('a transcription under any address-space limit answers its transcript or that memory was refused', { skip }, async (t) => {
  const sandbox = await makeSandbox();
  t.after(() => sandbox.cleanup());
  await installTinyModels(sandbox);
  const speech = path.join(sandbox.root, 'speech.wav');
  run('espeak-ng', ['-v', 'en-us', '-w', speech, 'Good morning, I will share my screen now, and we can look at the numbers.']);
  const settled = await settledAddressSpace(sandbox);
  const outcomes = [];
  for (let extra = 16; extra <= 1024; extra += extra < 256 ? 24 : 96) {
    const limit = settled + extra * 1024 * 1024;
    const label = `${extra} MB above the settled agent (--as=${limit})`;
    const agent = await connectClient(sandbox, { launcher: limitedLauncher([`--as=${limit}`]) });
    try {
      const result = await agent.client.callTool({ name: 'transcribe_recording', arguments: { file_path: speech, model: 'small' } })
        .catch((error) => { throw new Error(`${label}: ${error.message}`); });
      const text = textOf(result);
      if (result.isError) {
        assert.equal(text, 'Error: memoryRefused(reason: "Cannot allocate memory")', label);
      } else {
        assert.match(text, /^\[\d\d:\d\d:\d\d\] /, label);
      }
      outcomes.push(result.isError ? 'refused' : 'transcribed');
      // Still there after the call.
      const status = await agent.client.callTool({ name: 'recording_status', arguments: {} })
        .catch((error) => { throw new Error(`${label}, after the call: ${error.message}`); });
      assert.equal(textOf(status), 'No recording in progress.', label);
    } finally {
      await agent.close();
    }
  }
  // The limits reach from too little to enough.
  assert.equal(outcomes[0], 'refused');
  assert.equal(outcomes.at(-1), 'transcribed');
});
