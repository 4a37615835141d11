// End to end through `vantle-desktop mcp`: the MCP SDK's stdio client starts the bridge, which
// finds the SDK's Streamable HTTP server through its discovery file. The server then restarts on
// another port with a new token, and the next call must succeed after the bridge reconnects.
//
//   node mcp_bridge_e2e.mjs <vantle-desktop> <temporary folder>
// Exits 0 when every check passes, else prints what failed and exits 1.
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [program, root] = process.argv.slice(2);
const here = path.dirname(fileURLToPath(import.meta.url));
const runtime = path.join(root, 'run');
const folder = path.join(runtime, 'korvelan');
fs.mkdirSync(folder, { recursive: true });
fs.mkdirSync(path.join(root, 'home'), { recursive: true });

const watchdog = setTimeout(() => fail('timed out'), 60000);
const children = [];

function fail(message) {
  process.stderr.write(`FAIL: ${message}\n`);
  for (const child of children) child.kill('SIGKILL');
  process.exit(1);
}

function check(condition, message) {
  if (!condition) fail(message);
}

function startServer() {
  const child = spawn(process.execPath, [path.join(here, 'mcp_sdk_server.mjs'), folder, crypto.randomBytes(32).toString('hex')], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  children.push(child);
  return new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (chunk) => {
      text += chunk;
      const nl = text.indexOf('\n');
      if (nl >= 0) resolve({ child, port: Number(text.slice(0, nl)) });
    });
    child.on('exit', () => reject(new Error('server ended before listening')));
  });
}

async function stopServer({ child }) {
  const ended = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  await ended;
}

const first = await startServer();
const transport = new StdioClientTransport({
  command: program,
  args: ['mcp'],
  env: { ...process.env, XDG_RUNTIME_DIR: runtime, HOME: path.join(root, 'home') },
  stderr: 'pipe',
});
let bridgeErrors = '';
transport.stderr.on('data', (chunk) => (bridgeErrors += chunk));

const client = new Client({ name: 'e2e', version: '1.0.0' });
await client.connect(transport);
check(client.getServerVersion()?.name === 'vantle-test', 'initialize did not reach the SDK server');

const { tools } = await client.listTools();
check(tools.some((tool) => tool.name === 'add'), `tools/list: ${JSON.stringify(tools)}`);

const sum = await client.callTool({ name: 'add', arguments: { a: 2, b: 3 } });
check(sum.content?.[0]?.text === '5', `tools/call: ${JSON.stringify(sum)}`);

await stopServer(first);
const second = await startServer();
check(second.port !== first.port, 'the restarted server took the same port');

const again = await client.callTool({ name: 'add', arguments: { a: 40, b: 2 } });
check(again.content?.[0]?.text === '42', `tools/call after the restart: ${JSON.stringify(again)}`);
check(
  bridgeErrors.includes(`Reconnected to Vantle on port ${second.port}.\n`),
  `no reconnection line on standard error: ${JSON.stringify(bridgeErrors)}`,
);

await client.close();
await stopServer(second);
clearTimeout(watchdog);
process.stdout.write('ok\n');
