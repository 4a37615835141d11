// A menu the page makes: popped up in the editor window, its check item clicked through GTK; set
// above the permission window; released when the page loads again.
import { invoke, listen } from "/vantle-ipc.js";

const report = (name, ok, detail) => invoke("probe_report", { name, ok, detail: String(detail).slice(0, 3000) });
const until = (test) => new Promise((resolve) => {
  const start = Date.now();
  const tick = async () => {
    if (await test()) resolve(true);
    else if (Date.now() - start > 20000) resolve(false);
    else setTimeout(tick, 20);
  };
  tick();
});
const attempt = (promise) => promise.then((ok) => ({ ok }), (error) => ({ error }));
const events = [];
const markers = [];
const settle = async (n) => {
  await invoke("probe_emit", { name: "menu-probe-marker", payload: n });
  return until(() => markers.includes(n));
};

(async () => {
  // The permission window shows this page too, and does nothing there.
  if (location.search === "?idle") return;
  try {
    const before = sessionStorage.getItem("menu-rid");
    if (before !== null) {
      // The second load: the first page's menu went with it.
      const gone = await attempt(invoke("plugin:menu|items", { rid: Number(before) }));
      await report("reload_releases", gone.error !== undefined, JSON.stringify(gone));
      await invoke("probe_done", {});
      return;
    }
    await listen("menu-event", (e) => events.push(e.payload));
    await listen("menu-probe-marker", (e) => markers.push(e.payload));
    const rid = await invoke("plugin:menu|new", { items: [
      { id: "page-check", text: "Snap", kind: "check", checked: false },
      { id: "page-more", text: "More", items: [{ id: "page-deep", text: "Deep" }] },
      { kind: "predefined", predefined: "separator" },
      { kind: "predefined", predefined: "copy" },
    ] });
    await invoke("plugin:menu|popup", { rid, x: 20, y: 20 });
    await invoke("probe_page_menu_activate", { rid, id: "page-check" });
    await settle(1);
    const afterCheck = JSON.stringify(events);
    const checked = await invoke("plugin:menu|is_checked", { rid, id: "page-check" });
    await invoke("plugin:menu|popup", { rid });
    await invoke("probe_page_menu_activate", { rid, id: "page-deep" });
    await settle(2);
    await report("page_menu",
      afterCheck === '["page-check"]' && checked === true && JSON.stringify(events) === '["page-check","page-deep"]',
      `after check ${afterCheck}; checked ${checked}; events ${JSON.stringify(events)}`);

    // Above the permission window; never above the editor's.
    await invoke("probe_open_window", { label: "permission", url: "ext/index.html?idle" });
    const onPermission = await attempt(invoke("plugin:menu|set_as_window_menu", { rid, label: "permission" }));
    const bar = await invoke("probe_window_bar", { label: "permission" });
    const onMain = await attempt(invoke("plugin:menu|set_as_window_menu", { rid }));
    const mainBar = await invoke("probe_window_bar", { label: "main" });
    await report("window_menu",
      onPermission.ok === null && JSON.stringify(bar) === '["Snap","More","","Copy"]' &&
        onMain.error === "The editor window's menu bar is the program's own." && mainBar[0] === "File",
      JSON.stringify({ onPermission, bar, onMain, mainBar }));

    sessionStorage.setItem("menu-rid", String(rid));
    location.reload();
    return;
  } catch (e) {
    await report("threw", false, e && e.message ? e.message : JSON.stringify(e));
  }
  await invoke("probe_done", {});
})();
