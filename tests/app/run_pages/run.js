// The editor page of the run-events probe: does what the scenario asks and says what it saw.
import { invoke, listen, Channel } from "/vantle-ipc.js";

const say = (line) => invoke("probe_say", { line });
const state = async () => say("STATE " + JSON.stringify(await invoke("probe_host_state")));

// Two agents and the MCP server sidecar, each a real sleeping child.
async function startChildren() {
  for (const kind of ["agent", "mcpServer", "agent"])
    await invoke("probe_host_register", { program: "/bin/sleep", args: ["600"], kind, events: new Channel() });
}

async function rejection(promise) {
  try {
    return "resolved " + JSON.stringify(await promise);
  } catch (e) {
    return typeof e === "string" ? e : JSON.stringify(e);
  }
}

const scenarios = {
  // Waits for a quit from the session bus, a signal or a closed window.
  async idle(life) {
    await listen("menu-event", (e) => say("PAGE-MENU " + JSON.stringify(e.payload)));
    if (life === 1) await startChildren();
    await state();
    await say("READY");
  },
  async exit3() {
    await startChildren();
    await state();
    await invoke("plugin:process|exit", { code: 3 });
  },
  async close() {
    await startChildren();
    await state();
    await invoke("plugin:window|close");
  },
  async reload(life) {
    if (life === 1) {
      await startChildren();
      await state();
      location.reload();
      return;
    }
    await state();
    await say("READY");
  },
  async restart(life) {
    if (life === 1) {
      await startChildren();
      await state();
      await say("FD " + (await invoke("probe_open_fd")));
      await say("RESTARTING");
      await say("RESTART-ANSWER " + (await rejection(invoke("plugin:process|restart"))));
      return;
    }
    await state();
    await say("READY");
  },
  async exit_args() {
    for (const args of [{}, { code: "3" }, { code: 2.5 }, { code: 2147483648 }])
      await say("REJECT " + (await rejection(invoke("plugin:process|exit", args))));
    await say("READY");
  },
};

(async () => {
  const life = await invoke("probe_life");
  const scenario = await invoke("probe_scenario");
  await say(`LOAD ${life} ${scenario}`);
  await scenarios[scenario](life);
})().catch((e) => say("THREW " + (e && e.message ? e.message : JSON.stringify(e))));
