// The agent where the system grants little, shared by the limit tests: the
// launcher that runs it under prlimit's limits, the user it runs as where a
// limit holds only for others, and what it answers without a sound server or
// a model.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { agentPath, makeSandbox, run, textOf } from './helpers.mjs';

const isRoot = process.getuid() === 0;

// The sanitizers start threads and reserve terabytes of address space of
// their own, and write their reports where another user cannot.
export const sanitized = ['ASAN_OPTIONS', 'TSAN_OPTIONS'].some((name) => process.env[name] !== undefined)
  && 'the sanitizers need threads and address space of their own';

// The launcher that runs the agent under `limits` (prlimit's options) as the
// user running the tests.
export function limitedLauncher(limits) {
  return ['prlimit', ...limits, '--'];
}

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

// setpriv's options that run a command as `uid`, without groups.
function asUser(uid) {
  return [`--reuid=${uid}`, `--regid=${uid}`, '--clear-groups'];
}

// The launcher that runs the agent under `limits` as `uid`. setpriv itself
// keeps root's capabilities until it runs prlimit, so it is prlimit, as that
// user, that must reach the agent.
function limitedLauncherAs(uid, limits) {
  return ['setpriv', ...asUser(uid), ...limitedLauncher(limits)];
}

// Root ignores a limit on the user's processes, so as root the agent runs as
// a numeric user that has no account and no process, with the sandbox given
// to it; any other user's own processes already exceed the limit.
export function processLimitedLauncher(sandbox, limits) {
  if (!isRoot) return limitedLauncher(limits);
  const uid = unusedUid();
  run('chown', ['-R', `${uid}:${uid}`, sandbox.root]);
  return limitedLauncherAs(uid, limits);
}

// The folders from the root down to `file`'s own.
function foldersAbove(file) {
  const folders = [];
  for (let folder = path.dirname(file); ; folder = path.dirname(folder)) {
    folders.unshift(folder);
    if (folder === path.dirname(folder)) return folders;
  }
}

// Why processLimitedLauncher cannot run the agent here, or null when it can.
// Tried, not guessed: another user runs the agent through the same launcher
// (under a limit that changes nothing) in a sandbox of its own, and it ends
// at once, its input closed. Where it cannot, the folder that user cannot
// enter is named (a checkout in a private home such as /root, mode 0700), in
// the line CTest takes for a skip; a failure of any other kind throws.
export async function anotherUserRefusal() {
  if (!isRoot) return null;
  const sandbox = await makeSandbox();
  try {
    const uid = unusedUid();
    run('chown', ['-R', `${uid}:${uid}`, sandbox.root]);
    const [launcher, ...options] = limitedLauncherAs(uid, ['--core=0']);
    const agent = spawnSync(launcher, [...options, agentPath],
      { env: sandbox.env, cwd: sandbox.root, input: '', encoding: 'utf8', timeout: 30000 });
    if (agent.status === 0) return null;
    const needed = { 'the agent': agentPath, 'the test\'s sandbox': sandbox.root };
    for (const [what, file] of Object.entries(needed)) {
      const probe = spawnSync('setpriv', [...asUser(uid), '/bin/sh', '-c',
        'for folder; do [ -x "$folder" ] || { echo "$folder"; exit 0; }; done; exit 1', 'sh', ...foldersAbove(file)],
      { encoding: 'utf8' });
      const closed = probe.status === 0 && probe.stdout.trim();
      if (!closed) continue;
      const { mode, uid: owner } = statSync(closed);
      const reason = `another-user: skipped: uid ${uid} cannot enter ${closed} (mode ${(mode & 0o7777).toString(8).padStart(4, '0')}, `
        + `owner uid ${owner}), which holds ${what} (${file}); as root these tests run the agent as another user, since `
        + 'root ignores a limit on its processes: run them from a folder every user can enter.';
      console.log(reason);
      return reason;
    }
    throw new Error(`the agent did not run as uid ${uid} (${agent.error?.message ?? `status ${agent.status}, signal ${agent.signal}`}): ${agent.stderr}`);
  } finally {
    await sandbox.cleanup();
  }
}

// What the agent answers without a sound server or a model: the handshake
// (done by connecting), the tool list, the recording status and the list.
export async function assertStoreAnswers(client, label) {
  const tools = await client.listTools();
  assert.ok(tools.tools.some((tool) => tool.name === 'transcribe_recording'), label);
  const status = await client.callTool({ name: 'recording_status', arguments: {} });
  assert.equal(textOf(status), 'No recording in progress.', label);
  const list = await client.callTool({ name: 'list_recordings', arguments: {} });
  assert.equal(list.isError, false, label);
  assert.match(textOf(list), /^LIMITS — Limits/, label);
}

export async function sandboxWithRecording() {
  const sandbox = await makeSandbox();
  await sandbox.writeManifest({ id: 'LIMITS', title: 'Limits', createdAt: '2024-03-05T14:07:09Z', systemFileName: 'LIMITS_system.wav' });
  return sandbox;
}
