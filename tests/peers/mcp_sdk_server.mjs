// The MCP SDK's Streamable HTTP server on 127.0.0.1, standing in for the application's MCP
// endpoint: it demands the client token derived from its auth token, answers 404 for sessions it
// does not know, and announces itself with a discovery file.
//
//   node mcp_sdk_server.mjs <discovery folder> <auth token>
// Prints its port as the first line; writes <folder>/mcp-<port>.json.
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import { isInitializeRequest } from '@modelcontextprotocol/sdk/types.js';
import { z } from 'zod';

const [folder, authToken] = process.argv.slice(2);
const LABEL = 'vantle-mcp-client-token-v1-key';
const clientToken = crypto.createHmac('sha256', authToken).update(LABEL).digest('hex');
const transports = new Map();

function makeServer() {
  const server = new McpServer({ name: 'vantle-test', version: '1.0.0' });
  server.registerTool(
    'add',
    { description: 'Adds two numbers', inputSchema: { a: z.number(), b: z.number() } },
    async ({ a, b }) => ({ content: [{ type: 'text', text: String(a + b) }] }),
  );
  return server;
}

async function readBody(req) {
  const chunks = [];
  for await (const chunk of req) chunks.push(chunk);
  const text = Buffer.concat(chunks).toString('utf8');
  return text ? JSON.parse(text) : undefined;
}

const httpServer = http.createServer(async (req, res) => {
  try {
    if (req.url !== '/mcp') return res.writeHead(404).end();
    if (req.headers.authorization !== `Bearer ${clientToken}`) return res.writeHead(401).end();
    const body = req.method === 'POST' ? await readBody(req) : undefined;
    const sid = req.headers['mcp-session-id'];
    if (sid !== undefined) {
      const transport = transports.get(sid);
      if (!transport) return res.writeHead(404).end('Session not found');
      return await transport.handleRequest(req, res, body);
    }
    if (req.method === 'POST' && isInitializeRequest(body)) {
      const transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => crypto.randomUUID(),
        onsessioninitialized: (id) => transports.set(id, transport),
      });
      transport.onclose = () => transports.delete(transport.sessionId);
      await makeServer().connect(transport);
      return await transport.handleRequest(req, res, body);
    }
    res.writeHead(400).end('No session');
  } catch (error) {
    process.stderr.write(`sdk server: ${error.stack}\n`);
    if (!res.headersSent) res.writeHead(500).end();
  }
});

httpServer.listen(0, '127.0.0.1', () => {
  const { port } = httpServer.address();
  const file = path.join(folder, `mcp-${port}.json`);
  fs.writeFileSync(`${file}.tmp`, JSON.stringify({ httpPort: port, authRequired: true, authToken }));
  fs.renameSync(`${file}.tmp`, file);
  process.stdout.write(`${port}\n`);
});
process.on('SIGTERM', () => process.exit(0));
