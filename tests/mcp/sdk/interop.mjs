// The official MCP TypeScript SDK client against the real session MCP server, started by the
// host program named on the command line.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import readline from 'node:readline';

let Client, StreamableHTTPClientTransport;
try {
  ({ Client } = await import('@modelcontextprotocol/sdk/client/index.js'));
  ({ StreamableHTTPClientTransport } = await import('@modelcontextprotocol/sdk/client/streamableHttp.js'));
} catch (e) {
  console.error(`The MCP SDK is not installed here (${e.message}). Run: npm ci --prefix tests/mcp/sdk`);
  process.exit(1);
}

setTimeout(() => { console.error('interop test timed out'); process.exit(1); }, 60_000).unref();

const host = spawn(process.argv[2], [], { stdio: ['pipe', 'pipe', 'inherit'] });
const lines = readline.createInterface({ input: host.stdout })[Symbol.asyncIterator]();
const { port, token } = JSON.parse((await lines.next()).value);
const url = new URL(`http://127.0.0.1:${port}/mcp`);
const transport = (bearer) =>
  new StreamableHTTPClientTransport(url, { requestInit: { headers: { Authorization: `Bearer ${bearer}` } } });

try {
  const client = new Client({ name: 'tsr-interop', version: '1.0.0' });
  await client.connect(transport(token));
  assert.deepEqual(client.getServerVersion(), { name: 'tsr-session-browser', version: '1.0.0' });
  assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });

  assert.deepEqual(await client.ping(), {});

  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), ['navigate', 'reload', 'go_back', 'go_forward', 'current_url',
    'eval_js', 'get_console', 'get_page_text', 'screenshot']);
  assert.deepEqual(tools[0].inputSchema.required, ['url']);

  let r = await client.callTool({ name: 'navigate', arguments: { url: 'https://example.org/' } });
  assert.deepEqual(r.content, [{ type: 'text', text: 'Navigating to https://example.org/' }]);
  assert.ok(!r.isError);

  r = await client.callTool({ name: 'eval_js', arguments: { script: '6*7' } });
  assert.deepEqual(r.content, [{ type: 'text', text: '42' }]);

  r = await client.callTool({ name: 'screenshot', arguments: {} });
  assert.equal(r.content.length, 1);
  assert.equal(r.content[0].type, 'image');
  assert.equal(r.content[0].mimeType, 'image/png');
  assert.equal(Buffer.from(r.content[0].data, 'base64').subarray(1, 4).toString(), 'PNG');

  r = await client.callTool({ name: 'navigate', arguments: { url: '  ' } });
  assert.equal(r.isError, true);
  assert.deepEqual(r.content, [{ type: 'text', text: 'Missing "url".' }]);
  await client.close();

  // Another local process without the token is refused.
  const intruder = new Client({ name: 'intruder', version: '1.0.0' });
  await assert.rejects(intruder.connect(transport('0'.repeat(32))), (e) => /401|Unauthorized/.test(String(e)));
} finally {
  host.stdin.end();
}

const calls = JSON.parse((await lines.next()).value);
assert.deepEqual(calls, ['McpNavigate https://example.org/', 'McpEvalJs 6*7', 'McpScreenshotPngBase64']);
const code = host.exitCode ?? (await new Promise((resolve) => host.on('exit', resolve)));
assert.equal(code, 0, 'browser calls arrived off the UI thread');
console.log('MCP SDK client interop: ok');
