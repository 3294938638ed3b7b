// The agent as the official MCP client sees it, and its raw stdout stream.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { connectClient, initializeRequest, makeSandbox, spawnRaw, textOf, toolCall } from './helpers.mjs';

const golden = JSON.parse(await readFile(new URL('./golden/tools-list.json', import.meta.url), 'utf8'));

test('the official client connects and sees the server identity and the tool table', async (t) => {
  const sandbox = await makeSandbox();
  const agent = await connectClient(sandbox);
  t.after(async () => { await agent.close(); await sandbox.cleanup(); });

  assert.deepEqual(agent.client.getServerVersion(), { name: 'talvoro', version: '1.0.0' });
  assert.deepEqual(agent.client.getServerCapabilities(), { tools: { listChanged: false } });
  assert.equal(agent.client.getInstructions(), undefined);
  assert.equal(agent.negotiatedVersion(), '2025-11-25');

  for (let round = 0; round < 2; round++) {
    const listed = await agent.client.listTools({ cursor: 'ignored' });
    assert.deepEqual(listed, golden);
  }
  assert.equal(agent.stderr(), '');
});

test('initialize echoes a known protocol version and answers the newest otherwise', async (t) => {
  const sandbox = await makeSandbox();
  t.after(() => sandbox.cleanup());
  const cases = [
    ['2025-11-25', '2025-11-25'],
    ['2025-06-18', '2025-06-18'],
    ['2025-03-26', '2025-03-26'],
    ['2024-11-05', '2024-11-05'],
    ['2024-10-07', '2025-11-25'],
    ['1999-01-01', '2025-11-25'],
  ];
  const agent = spawnRaw(sandbox);
  for (const [index, [requested, answered]] of cases.entries()) {
    agent.send(initializeRequest(index, requested));
    const reply = await agent.next();
    assert.equal(reply.id, index);
    assert.equal(reply.result.protocolVersion, answered, requested);
  }
  agent.closeInput();
  assert.deepEqual(await agent.exited, { code: 0, signal: null });
});

test('stdout carries only JSON-RPC lines, also for bad input, and end of input exits 0', async (t) => {
  const sandbox = await makeSandbox();
  t.after(() => sandbox.cleanup());
  const agent = spawnRaw(sandbox);
  agent.send(initializeRequest(1));
  agent.send({ jsonrpc: '2.0', method: 'notifications/initialized' });
  agent.send('{"jsonrpc":"2.0","id":2,"method":\n');
  agent.send('\r\n\n');
  agent.send('[{"jsonrpc":"2.0","id":3,"method":"ping"}]\n');
  agent.send({ jsonrpc: '2.0', id: 'four', method: 'prompts/list' });
  agent.send({ jsonrpc: '2.0', id: 5, method: 'tools/call', params: { arguments: {} } });
  agent.send('{"jsonrpc":"2.0","id":6,"method":"ping"}\r\n');
  // Requests that are still running when the input ends are answered first.
  agent.send(toolCall(7, 'recording_status'));
  agent.send(toolCall(8, 'list_recordings', { limit: 3 }));
  agent.send(toolCall(9, 'nope'));
  agent.closeInput();
  assert.deepEqual(await agent.exited, { code: 0, signal: null });

  const lines = agent.lines();
  assert.equal(agent.unterminated(), '', 'the last line ends with a newline');
  const replies = lines.map((line) => JSON.parse(line));
  for (const reply of replies) {
    assert.equal(reply.jsonrpc, '2.0');
    assert.ok('id' in reply);
    assert.ok(('result' in reply) !== ('error' in reply), JSON.stringify(reply));
  }
  const byId = new Map(replies.map((r) => [JSON.stringify(r.id), r]));
  const errors = replies.filter((r) => r.error).map((r) => [r.id, r.error.code]);
  assert.deepEqual(errors.sort(), [[null, -32700], [null, -32600], ['four', -32601], [5, -32602]].sort());
  assert.deepEqual(byId.get('6').result, {});
  assert.equal(textOf(byId.get('7').result), 'No recording in progress.');
  assert.equal(textOf(byId.get('8').result), 'No recordings yet.');
  assert.deepEqual(byId.get('9').result, { content: [{ type: 'text', text: 'Unknown tool: nope' }], isError: true });
  assert.equal(replies.length, 9);
});

test('a tool name that differs only in letter case is an unknown tool', async (t) => {
  const sandbox = await makeSandbox();
  const agent = await connectClient(sandbox);
  t.after(async () => { await agent.close(); await sandbox.cleanup(); });
  for (const name of ['List_Recordings', 'RECORDING_STATUS', 'recording_status ', '']) {
    const result = await agent.client.callTool({ name, arguments: {} });
    assert.deepEqual(result, { content: [{ type: 'text', text: `Unknown tool: ${name}` }], isError: true });
  }
});
