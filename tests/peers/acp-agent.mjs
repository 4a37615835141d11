// A real ACP agent for the host's tests, on the official ACP TypeScript SDK. It logs every line
// it receives, byte for byte, to $ACP_AGENT_LOG (when set) before the SDK reads it.
//
//   ACP_AGENT_MODES           JSON of session/new's "modes" (absent: none)
//   ACP_AGENT_CONFIG_OPTIONS  JSON of session/new's "configOptions" (absent: none)
//
// A prompt sends a tool_call update and a request_permission, then ends the turn.
import { agent, methods, ndJsonStream } from "@agentclientprotocol/sdk";
import { appendFileSync } from "node:fs";
import { Writable } from "node:stream";

const log = process.env.ACP_AGENT_LOG;
const fromEnv = (name) => (process.env[name] ? JSON.parse(process.env[name]) : undefined);

const input = new ReadableStream({
  start(controller) {
    process.stdin.on("data", (chunk) => {
      if (log) appendFileSync(log, chunk);
      controller.enqueue(new Uint8Array(chunk));
    });
    process.stdin.on("end", () => controller.close());
  },
});

let sessions = 0;
const app = agent({ name: "vantle-test-agent" })
  .onRequest(methods.agent.initialize, () => ({
    protocolVersion: 1,
    agentCapabilities: { loadSession: false },
    authMethods: [],
  }))
  .onRequest(methods.agent.session.new, () => {
    const reply = { sessionId: `session-${++sessions}` };
    const modes = fromEnv("ACP_AGENT_MODES");
    const configOptions = fromEnv("ACP_AGENT_CONFIG_OPTIONS");
    if (modes) reply.modes = modes;
    if (configOptions) reply.configOptions = configOptions;
    return reply;
  })
  .onRequest(methods.agent.session.setMode, () => ({}))
  .onRequest(methods.agent.session.setConfigOption, () => ({ configOptions: [] }))
  .onRequest(methods.agent.session.prompt, async ({ params, client }) => {
    const toolCall = { toolCallId: "call-1", title: "Write a file", kind: "edit", status: "pending" };
    await client.notify(methods.client.session.update, {
      sessionId: params.sessionId,
      update: { sessionUpdate: "tool_call", ...toolCall },
    });
    await client.request(methods.client.session.requestPermission, {
      sessionId: params.sessionId,
      toolCall,
      options: [
        { optionId: "allow", name: "Allow", kind: "allow_once" },
        { optionId: "reject", name: "Reject", kind: "reject_once" },
      ],
    });
    return { stopReason: "end_turn" };
  })
  .onNotification(methods.agent.session.cancel, () => {});

const connection = app.connect(ndJsonStream(Writable.toWeb(process.stdout), input));
await connection.closed;
