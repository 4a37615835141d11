// A loopback stand-in for the application's MCP endpoint whose answers the test scripts byte by
// byte. Started as `node scripted_server.mjs '<config json>'`; prints its port as the first line.
//
// config: { log: path of the request log (one JSON line per request),
//           discovery: { path, delayMs, fields } (optional: the discovery file to write, after
//                        delayMs, holding {"httpPort": <port>, ...fields}; "{port}" in the
//                        path becomes the port),
//           token: bearer token every request must carry (optional),
//           deleteDelayMs: how long a DELETE waits for its answer (optional) }
//
// Every POST is logged as {method, headers (raw pairs), body}. A message may carry
// params.script = { delayMs, once, dropSessions, status, headers, chunks, gapMs }: the answer is
// then exactly that status, those headers and the body chunks written gapMs apart. With "once"
// the script applies only the first time its key is seen. Without a script: initialize opens a
// session "s-<n>", requests are echoed, everything else gets 202.
import fs from 'node:fs';
import http from 'node:http';

const config = JSON.parse(process.argv[2]);
const sessions = new Set();
const seenOnce = new Set();
let sessionCounter = 0;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function log(entry) {
  if (config.log) fs.appendFileSync(config.log, JSON.stringify(entry) + '\n');
}

async function answerScript(res, script) {
  res.writeHead(script.status ?? 200, script.headers ?? {});
  res.flushHeaders();
  for (const chunk of script.chunks ?? []) {
    res.write(chunk);
    if (script.gapMs) await sleep(script.gapMs);
  }
  res.end();
}

function echo(message, req) {
  // Members deliberately out of order: the bridge must sort them.
  return {
    result: {
      echo: message.params ?? null,
      session: req.headers['mcp-session-id'] ?? null,
      protocol: req.headers['mcp-protocol-version'] ?? null,
    },
    jsonrpc: '2.0',
    id: message.id,
  };
}

async function handle(req, res, body) {
  log({ method: req.method, url: req.url, headers: req.rawHeaders, body });
  if (config.token !== undefined && req.headers.authorization !== `Bearer ${config.token}`) {
    res.writeHead(401).end();
    return;
  }
  if (req.method === 'DELETE') {
    if (config.deleteDelayMs) await sleep(config.deleteDelayMs);
    sessions.delete(req.headers['mcp-session-id']);
    res.writeHead(200).end();
    return;
  }
  let message;
  try {
    message = JSON.parse(body);
  } catch {
    res.writeHead(400).end('bad json');
    return;
  }
  if (Array.isArray(message)) {
    const replies = message.filter((m) => m.id !== undefined).map((m) => echo(m, req));
    res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(replies));
    return;
  }
  let script = message?.params?.script;
  if (script?.once !== undefined) {
    if (seenOnce.has(script.once)) script = undefined;
    else seenOnce.add(script.once);
  }
  if (script?.delayMs) await sleep(script.delayMs);
  if (script?.dropSessions) sessions.clear();
  const sid = req.headers['mcp-session-id'];
  if (sid !== undefined && !sessions.has(sid)) {
    res.writeHead(404, { 'content-type': 'text/plain' }).end('Session not found');
    return;
  }
  if (script?.status !== undefined) {
    await answerScript(res, script);
    return;
  }
  if (message.method === 'initialize' && message.id !== undefined) {
    const id = `s-${++sessionCounter}`;
    sessions.add(id);
    const result = {
      protocolVersion: message.params?.protocolVersion ?? '2025-06-18',
      capabilities: { tools: {} },
      serverInfo: { name: 'scripted', version: '1' },
    };
    res.writeHead(200, { 'content-type': 'application/json', 'mcp-session-id': id });
    res.end(JSON.stringify({ result, jsonrpc: '2.0', id: message.id }));
    return;
  }
  if (message.id !== undefined && typeof message.method === 'string') {
    res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(echo(message, req)));
    return;
  }
  res.writeHead(202).end();
}

const server = http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    handle(req, res, Buffer.concat(chunks).toString('utf8')).catch((e) => {
      res.destroy();
      process.stderr.write(`scripted server: ${e.stack}\n`);
    });
  });
});
server.keepAliveTimeout = 60000;

server.listen(0, '127.0.0.1', async () => {
  const port = server.address().port;
  process.stdout.write(`${port}\n`);
  const d = config.discovery;
  if (d) {
    if (d.delayMs) await sleep(d.delayMs);
    // Through a rename, so the bridge never reads a half-written file.
    const path = d.path.replace('{port}', String(port));
    fs.writeFileSync(`${path}.tmp`, JSON.stringify({ httpPort: port, ...(d.fields ?? { authRequired: false }) }), { mode: 0o600 });
    fs.renameSync(`${path}.tmp`, path);
  }
});
process.on('SIGTERM', () => process.exit(0));
