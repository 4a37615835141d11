import { invoke } from "/vantle-ipc.js";

const report = (name, ok, detail) => invoke("probe_report", { name, ok, detail: String(detail) });
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Waits (a watchdog, not a timing check) until `test` holds for the updater window's state.
async function waitFor(test) {
  let state = null;
  for (let i = 0; i < 200; i++) {
    state = await invoke("probe_window", { label: "updater" });
    if (test(state)) return state;
    await pause(50);
  }
  return state;
}

async function main() {
  try {
    await invoke("open_updater_window", { title: "Software Update" });
    const first = await waitFor((s) => s && s.width > 0);
    await report("opened", first && first.width === 760 && first.height === 640 && first.windows === 2,
      JSON.stringify(first));

    await invoke("probe_resize", { label: "updater", width: 100, height: 100 });
    const small = await waitFor((s) => s && s.width !== 760);
    await report("minimum", small && small.width === 640 && small.height === 540, JSON.stringify(small));

    await invoke("probe_iconify", { label: "updater" });
    await invoke("open_updater_window", { title: "Another title" });
    const again = await invoke("probe_window", { label: "updater" });
    await report("again", again && again.serial === first.serial && again.title === "Software Update" &&
      again.windows === 2, JSON.stringify(again));

    await invoke("probe_close", { label: "updater" });
    await waitFor((s) => s === null);
    await invoke("open_updater_window", { title: "New title" });
    const fresh = await waitFor((s) => s && s.width > 0);
    await report("fresh", fresh && fresh.serial !== first.serial && fresh.title === "New title",
      JSON.stringify(fresh));
  } catch (error) {
    await report("threw", false, error);
  }
  await invoke("probe_done");
}

main();
