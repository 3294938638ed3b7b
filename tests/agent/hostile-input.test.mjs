// Lines a hostile or careless client may send, and data files a damaged disk
// may hold: the real agent answers each and keeps serving.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { open } from 'node:fs/promises';
import path from 'node:path';
import {
  connectClient, initializeRequest, makeSandbox, spawnRaw, textOf, toolCall,
} from './helpers.mjs';

test('hostile lines are answered with errors and the agent stays alive', async (t) => {
  const sandbox = await makeSandbox();
  t.after(() => sandbox.cleanup());
  const agent = spawnRaw(sandbox);
  agent.send(initializeRequest(1));
  assert.ok((await agent.next()).result);

  const deepArray = '['.repeat(150000) + ']'.repeat(150000);
  const deepArguments = '{"a":'.repeat(150000) + '1' + '}'.repeat(150000);
  const hostile = [
    '{"jsonrpc":"2.0","id":2,"method":"ping","params":{"x":1e400}}\n',
    '1e400\n',
    `${deepArray}\n`,
    `{"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"list_recordings","arguments":${deepArguments}}}\n`,
    Buffer.from('{"jsonrpc":"2.0","id":4,"method":"ping","params":{"s":"\xc3\x28"}}\n', 'latin1'),
    Buffer.from([0xff, 0xfe, 0x00, 0x0a]),
  ];
  let id = 100;
  for (const line of hostile) {
    if (typeof line === 'string') agent.send(line);
    else agent.child.stdin.write(line);
    const reply = await agent.next();
    assert.equal(reply.error?.code, -32700, JSON.stringify(reply).slice(0, 200));
    assert.equal(reply.id, null);
    agent.send({ jsonrpc: '2.0', id, method: 'ping' });
    assert.deepEqual(await agent.next(), { jsonrpc: '2.0', id, result: {} });
    id += 1;
  }
  agent.send(toolCall(id, 'recording_status'));
  assert.equal(textOf((await agent.next()).result), 'No recording in progress.');
  agent.closeInput();
  assert.deepEqual(await agent.exited, { code: 0, signal: null });
});

test('a sparse terabyte manifest, state and transcript do not stop the listing', async (t) => {
  const sandbox = await makeSandbox();
  t.after(() => sandbox.cleanup());
  await sandbox.writeManifest({ id: 'A', title: 'Weekly', createdAt: '2024-03-05T14:07:09Z' });
  await sandbox.writeManifest({ id: 'HUGE', title: 'h', createdAt: '2024-03-06T14:07:09Z' });
  await sandbox.writeState({ isRecording: false, startedBy: '' });
  const terabyte = 2 ** 40;
  for (const file of [path.join(sandbox.recordings, 'HUGE.recording.json'),
    path.join(sandbox.appSupport, 'recording-state.json'),
    path.join(sandbox.recordings, 'A.transcript.json')]) {
    const handle = await open(file, 'a');
    await handle.truncate(terabyte);
    await handle.close();
  }
  const agent = await connectClient(sandbox);
  t.after(() => agent.close());
  const listed = await agent.client.callTool({ name: 'list_recordings', arguments: {} });
  assert.match(textOf(listed), /^A — Weekly/);
  assert.doesNotMatch(textOf(listed), /HUGE/);
  const status = await agent.client.callTool({ name: 'recording_status', arguments: {} });
  assert.equal(textOf(status), 'No recording in progress.');
  await agent.client.ping();
});
