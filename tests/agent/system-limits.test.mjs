// The agent where the system grants little: a limit on the processes of the
// user it runs as (a per-user limit, a container's pids limit, a service's
// task limit), which refuses threads, and a tight address space. Root ignores
// the process limit, so as root the agent runs as a numeric user that has no
// account and no process, with the sandbox given to it; any other user's own
// processes already exceed the limit, so every thread is refused.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { chmod, mkdir, mkdtemp, rm } from 'node:fs/promises';
import { availableParallelism, tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { connectClient, installTinyModels, makeSandbox, run, textOf } from './helpers.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const isRoot = process.getuid() === 0;
// The sanitizers start threads and reserve terabytes of address space of
// their own, and write their reports where the agent's user cannot.
const sanitized = ['ASAN_OPTIONS', 'TSAN_OPTIONS'].some((name) => process.env[name] !== undefined)
  && 'the sanitizers need threads and address space of their own';

// A user id with neither an account nor a running process.
function unusedUid() {
  const used = new Set();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const uids = /^Uid:\s+(\d+)\s+(\d+)/m.exec(readFileSync(`/proc/${entry}/status`, 'utf8'));
      if (uids) { used.add(Number(uids[1])); used.add(Number(uids[2])); }
    } catch {
      // The process ended meanwhile.
    }
  }
  for (let uid = 61000 + (process.pid % 3000); ; ++uid) {
    if (!used.has(uid) && spawnSync('getent', ['passwd', String(uid)]).status !== 0) return uid;
  }
}

// The launcher that runs the agent under `limits` (prlimit's options); as
// root, as an unused user that is given the sandbox.
function limitedLauncher(sandbox, limits) {
  const prlimit = ['prlimit', ...limits, '--'];
  if (!isRoot) return prlimit;
  const uid = unusedUid();
  run('chown', ['-R', `${uid}:${uid}`, sandbox.root]);
  return ['setpriv', `--reuid=${uid}`, `--regid=${uid}`, '--clear-groups', ...prlimit];
}

// What the agent answers without a sound server or a model: the handshake
// (done by connecting), the tool list, the recording status and the list.
async function assertStoreAnswers(client, label) {
  const tools = await client.listTools();
  assert.ok(tools.tools.some((tool) => tool.name === 'transcribe_recording'), label);
  const status = await client.callTool({ name: 'recording_status', arguments: {} });
  assert.equal(textOf(status), 'No recording in progress.', label);
  const list = await client.callTool({ name: 'list_recordings', arguments: {} });
  assert.equal(list.isError, false, label);
  assert.match(textOf(list), /^LIMITS — Limits/, label);
}

async function sandboxWithRecording() {
  const sandbox = await makeSandbox();
  await sandbox.writeManifest({ id: 'LIMITS', title: 'Limits', createdAt: '2024-03-05T14:07:09Z', systemFileName: 'LIMITS_system.wav' });
  return sandbox;
}

test('the agent starts and answers under a limit of 4 processes', { skip: sanitized }, async (t) => {
  const sandbox = await sandboxWithRecording();
  let agent;
  t.after(async () => { await agent?.close(); await sandbox.cleanup(); });
  agent = await connectClient(sandbox, { launcher: limitedLauncher(sandbox, ['--nproc=4']) });
  await assertStoreAnswers(agent.client, 'nproc 4');
  // No sound server in the sandbox: a clear error, whichever is met first.
  const start = await agent.client.callTool({ name: 'start_recording', arguments: {} });
  assert.equal(start.isError, true);
  assert.match(textOf(start), /^Error: (threadsRefused|soundServerUnreachable)\(reason: "[^"]+"\)$/);
  assert.equal(agent.stderr(), '');
});

test('a transcription under a process limit below the processor count answers its transcript', { skip: sanitized }, async (t) => {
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
    const agent = await connectClient(sandbox, { launcher: limitedLauncher(sandbox, [`--nproc=${limit}`]) });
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

test('under a tight address space the agent answers, and a recording says memory was refused',
  { skip: sanitized }, async (t) => {
    const sandbox = await sandboxWithRecording();
    // A running sound server, so a refusal cannot be its fault; a folder of
    // its own that the agent's user can reach.
    const pulse = await mkdtemp(path.join(tmpdir(), 'talvoro-limits-pulse-'));
    t.after(async () => {
      run(path.join(root, 'scripts/pulse-test-server'), ['stop', pulse]);
      await rm(pulse, { recursive: true, force: true });
      await sandbox.cleanup();
    });
    await chmod(pulse, 0o755);
    run(path.join(root, 'scripts/pulse-test-server'), ['start', pulse]);
    sandbox.env.PULSE_SERVER = `unix:${path.join(pulse, 'native')}`;

    // Room for a tool call's thread, less than the sound library's memory
    // pool; and 1 GiB, where the pthread build of the matrix library kept
    // retrying its buffers.
    const tight = await settledAddressSpace(sandbox) + 32 * 1024 * 1024;
    for (const limit of [tight, 1024 * 1024 * 1024]) {
      const agent = await connectClient(sandbox, { launcher: limitedLauncher(sandbox, [`--as=${limit}`]) });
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
test('a transcription under any address-space limit answers its transcript or that memory was refused',
  { skip: sanitized }, async (t) => {
    const sandbox = await makeSandbox();
    t.after(() => sandbox.cleanup());
    await installTinyModels(sandbox);
    const speech = path.join(sandbox.root, 'speech.wav');
    run('espeak-ng', ['-v', 'en-us', '-w', speech, 'Good morning, I will share my screen now, and we can look at the numbers.']);
    const settled = await settledAddressSpace(sandbox);
    const outcomes = [];
    for (let extra = 16; extra <= 1024; extra += extra < 256 ? 24 : 96) {
      const limit = settled + extra * 1024 * 1024;
      const agent = await connectClient(sandbox, { launcher: limitedLauncher(sandbox, [`--as=${limit}`]) });
      try {
        const result = await agent.client.callTool({ name: 'transcribe_recording', arguments: { file_path: speech, model: 'small' } });
        const text = textOf(result);
        if (result.isError) {
          assert.equal(text, 'Error: memoryRefused(reason: "Cannot allocate memory")', `${extra} MB above the settled agent`);
        } else {
          assert.match(text, /^\[\d\d:\d\d:\d\d\] /, `${extra} MB above the settled agent`);
        }
        outcomes.push(result.isError ? 'refused' : 'transcribed');
        // Still there after the call.
        const status = await agent.client.callTool({ name: 'recording_status', arguments: {} });
        assert.equal(textOf(status), 'No recording in progress.', `${extra} MB above the settled agent`);
      } finally {
        await agent.close();
      }
    }
    // The limits reach from too little to enough.
    assert.equal(outcomes[0], 'refused');
    assert.equal(outcomes.at(-1), 'transcribed');
  });
