// The anchor for the MCP server benchmark: the MCP TypeScript SDK's own Streamable HTTP
// server on Node's http module, answering JSON (no event stream), without sessions. A
// transport without sessions serves one request only, so each request gets its own server
// and transport, as the SDK's own stateless example does. Prints its port.
// Usage: node sdkserver.mjs <folder with node_modules holding @modelcontextprotocol/sdk>
import http from 'node:http';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const base = path.resolve(process.argv[2] || '.', 'node_modules/@modelcontextprotocol/sdk/dist/esm/server');
const { McpServer } = await import(pathToFileURL(path.join(base, 'mcp.js')).href);
const { StreamableHTTPServerTransport } = await import(pathToFileURL(path.join(base, 'streamableHttp.js')).href);

async function serve(req, res, body) {
  const server = new McpServer({ name: 'anchor', version: '1.0.0' });
  server.tool('current_url', 'The page address', async () => ({ content: [{ type: 'text', text: 'about:blank' }] }));
  const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined, enableJsonResponse: true });
  res.on('close', () => { transport.close(); server.close(); });
  await server.connect(transport);
  await transport.handleRequest(req, res, body);
}

const httpServer = http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    let body;
    try { body = JSON.parse(Buffer.concat(chunks).toString('utf8')); } catch { res.writeHead(400).end(); return; }
    serve(req, res, body).catch(() => { if (!res.headersSent) res.writeHead(500).end(); });
  });
});
httpServer.keepAliveTimeout = 5000;
httpServer.listen(0, '127.0.0.1', () => {
  process.stdout.write(String(httpServer.address().port) + '\n');
});
