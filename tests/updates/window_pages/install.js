// The editor window of the install probe: opens the Software Update window and has its
// "Download and install" pressed; the page there downloads, installs and restarts.
import { invoke } from "/vantle-ipc.js";

(async () => {
  await invoke("open_updater_window", { title: "Software Update" });
  for (let i = 0; i < 200 && !(await invoke("probe_window", { label: "updater" })); i++)
    await new Promise((resolve) => setTimeout(resolve, 50));
  // Pressed once the Software Update page has loaded.
  while (!(await invoke("probe_install", { label: "updater" })))
    await new Promise((resolve) => setTimeout(resolve, 50));
  await invoke("probe_report", { name: "pressed", ok: true, detail: "the install button is pressed when offered" });
})().catch((e) => invoke("probe_report", { name: "threw", ok: false, detail: String(e && e.message ? e.message : e) }));
