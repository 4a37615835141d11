// The hidden page view from the editor's window: made with its label, sized, kept away from our
// own scheme, and made anew after a failed reset. The test serves the page to load and names it
// through probe_foreign_url.
import { invoke } from "/vantle-ipc.js";

const report = (name, ok, detail) => invoke("probe_report", { name, ok, detail: String(detail).slice(0, 2000) });
async function run() {
  const target = await invoke("probe_foreign_url", {});
  const first = await invoke("probe_page_view", { url: target, width: 800, height: 600, allowLoopback: true });
  await report("first_view", first.label === "web-page-0" && first.loaded === true, JSON.stringify(first));
  const size = await invoke("probe_page_view_eval", { script: "[innerWidth, innerHeight, document.visibilityState]" });
  await report("size", JSON.stringify(size) === '[800,600,"visible"]', JSON.stringify(size));
  const bridge = await invoke("probe_page_view_eval", { script: "typeof window.__SHELL_IPC__" });
  await report("no_bridge", bridge === "undefined", bridge);
  await invoke("probe_page_view_eval", {
    script: "fetch('vantle-app://localhost/__ipc__/probe_report', {method: 'POST', body: JSON.stringify({name: 'leaked', ok: false})}).catch(() => 0); 1",
  });
  await invoke("probe_page_view_end", { failReset: true });
  const second = await invoke("probe_page_view", { url: target, width: 320, height: 200, allowLoopback: true });
  await report("second_view", second.label === "web-page-1" && second.loaded === true, JSON.stringify(second));
  await invoke("probe_page_view_end", { failReset: false });
  await invoke("probe_done", {});
}

run().catch(async (e) => {
  await report("threw", false, e && (e.stack || e.message || JSON.stringify(e)));
  await invoke("probe_done", {});
});
