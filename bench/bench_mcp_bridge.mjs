// tools/call round trips through `vantle-desktop mcp` beside the same MCP SDK client talking
// Streamable HTTP to the same SDK server directly, in one run. Goal: the bridge adds under 1 ms
// per call at the median.
//
//   node bench/bench_mcp_bridge.mjs [path/to/vantle-desktop] [calls]
// Needs the npm peers (npm ci in tests/peers).
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const peers = path.join(here, '..', 'tests', 'peers');
const sdk = (p) => import(path.join(peers, 'node_modules', '@modelcontextprotocol', 'sdk', 'dist', 'esm', p));
const { Client } = await sdk('client/index.js');
const { StdioClientTransport } = await sdk('client/stdio.js');
const { StreamableHTTPClientTransport } = await sdk('client/streamableHttp.js');

const program = process.argv[2] ?? path.join(here, '..', 'build', 'bin', 'vantle-desktop');
const calls = Number(process.argv[3] ?? 1000);
const WARMUP = 50;
const LABEL = 'vantle-mcp-client-token-v1-key';

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vantle-bench-bridge-'));
const runtime = path.join(root, 'run');
fs.mkdirSync(path.join(runtime, 'korvelan'), { recursive: true });
const authToken = crypto.randomBytes(32).toString('hex');
const clientToken = crypto.createHmac('sha256', authToken).update(LABEL).digest('hex');

const server = spawn(process.execPath, [path.join(peers, 'mcp_sdk_server.mjs'), path.join(runtime, 'korvelan'), authToken], {
  stdio: ['ignore', 'pipe', 'inherit'],
});
const watchdog = setTimeout(() => {
  process.stderr.write('benchmark timed out\n');
  server.kill('SIGKILL');
  process.exit(1);
}, 300000);
const port = await new Promise((resolve, reject) => {
  let text = '';
  server.stdout.on('data', (chunk) => {
    text += chunk;
    if (text.includes('\n')) resolve(Number(text.split('\n')[0]));
  });
  server.on('exit', () => reject(new Error('the SDK server ended before listening')));
});

const direct = new Client({ name: 'bench-direct', version: '1.0.0' });
await direct.connect(
  new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`), {
    requestInit: { headers: { Authorization: `Bearer ${clientToken}` } },
  }),
);
const bridged = new Client({ name: 'bench-bridge', version: '1.0.0' });
await bridged.connect(
  new StdioClientTransport({
    command: program,
    args: ['mcp'],
    env: { ...process.env, XDG_RUNTIME_DIR: runtime, HOME: root },
  }),
);

async function roundTrip(client, i) {
  const start = process.hrtime.bigint();
  const result = await client.callTool({ name: 'add', arguments: { a: i, b: 1 } });
  const elapsed = Number(process.hrtime.bigint() - start) / 1e6;
  if (result.content?.[0]?.text !== String(i + 1)) throw new Error(`wrong answer: ${JSON.stringify(result)}`);
  return elapsed;
}

for (let i = 0; i < WARMUP; ++i) {
  await roundTrip(direct, i);
  await roundTrip(bridged, i);
}
// Interleaved, so both paths see the same machine load.
const times = { direct: [], bridged: [] };
for (let i = 0; i < calls; ++i) {
  times.direct.push(await roundTrip(direct, i));
  times.bridged.push(await roundTrip(bridged, i));
}

const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};
const row = (name, values) =>
  `${name.padEnd(28)} median ${quantile(values, 0.5).toFixed(3)} ms   p90 ${quantile(values, 0.9).toFixed(3)} ms   p99 ${quantile(values, 0.99).toFixed(3)} ms`;
const added = quantile(times.bridged, 0.5) - quantile(times.direct, 0.5);
process.stdout.write(`tools/call round trips, ${calls} each (SDK ${'client'} -> SDK Streamable HTTP server)\n`);
process.stdout.write(`${row('SDK client over HTTP (peer)', times.direct)}\n`);
process.stdout.write(`${row('through vantle-desktop mcp', times.bridged)}\n`);
process.stdout.write(`bridge adds ${added.toFixed(3)} ms per call at the median (goal: under 1 ms)\n`);

await bridged.close();
await direct.close();
server.kill('SIGTERM');
clearTimeout(watchdog);
fs.rmSync(root, { recursive: true, force: true });
