// Tray icons a page makes. With the watcher stand-in on the bus, the stand-in reads the item
// and clicks its menu; the page changes the icon and the status, removes one of two items and
// reports what the stand-in wrote down. Without it, the refusal.
import { invoke, listen } from "/vantle-ipc.js";

const report = (name, ok, detail) => invoke("probe_report", { name, ok, detail: String(detail).slice(0, 3000) });
const until = (test) => new Promise((resolve) => {
  const start = Date.now();
  const tick = async () => {
    if (await test()) resolve(true);
    else if (Date.now() - start > 20000) resolve(false);
    else setTimeout(tick, 50);
  };
  tick();
});
const attempt = (promise) => promise.then((ok) => ({ ok }), (error) => ({ error }));
const pixels = (n) => new Uint8Array(16 * 16 * 4).fill(n);

(async () => {
  try {
    const events = [];
    await listen("menu-event", (e) => events.push(e.payload));
    const icon = await invoke("plugin:image|new", pixels(200), { headers: { "x-width": "16", "x-height": "16" } });
    const menu = await invoke("plugin:menu|new", { items: [{ id: "tray-item", text: "Tray item" }] });
    const made = await attempt(invoke("plugin:tray|new",
      { options: { id: "t1", title: "Vantle", tooltip: "Vantle tip", icon, menu } }));
    if (made.error !== undefined) {
      await report("no_tray", true, made.error);
    } else {
      const rid = made.ok;
      const second = await invoke("plugin:tray|new", { options: { id: "t2", title: "Second" } });
      const clicked = await until(() => events.includes("tray-item"));
      const found = await invoke("plugin:tray|get_by_id", { id: "t1" });
      const missing = await invoke("plugin:tray|get_by_id", { id: "nope" });
      const left = await attempt(invoke("plugin:tray|set_show_menu_on_left_click", { rid, onLeft: false }));
      const template = await attempt(invoke("plugin:tray|set_icon_as_template", { rid, asTemplate: true }));
      const again = await attempt(invoke("plugin:tray|new", { options: { id: "t1" } }));
      const newIcon = await invoke("plugin:image|new", pixels(10), { headers: { "x-width": "16", "x-height": "16" } });
      await invoke("plugin:tray|set_icon", { rid, icon: newIcon });
      await invoke("plugin:tray|set_visible", { rid, visible: false });
      await invoke("plugin:tray|remove_by_id", { id: "t1" });
      const afterRemove = await invoke("plugin:tray|get_by_id", { id: "t1" });
      await invoke("plugin:tray|set_title", { rid: second, title: "Second again" });
      let log = "";
      await until(async () => { log = await invoke("probe_watcher_log", {}); return log.includes('"gone"'); });
      await report("tray",
        clicked && found === rid && missing === null && afterRemove === null &&
          left.error === "This desktop decides what a click on a tray icon shows." && template.ok === null &&
          again.error === "A tray icon with the id t1 already exists.",
        JSON.stringify({ clicked, events, found, rid, missing, afterRemove, left, template, again }));
      await report("tray_log", true, log);
    }
  } catch (e) {
    await report("threw", false, e && e.message ? e.message : JSON.stringify(e));
  }
  await invoke("probe_done", {});
})();
