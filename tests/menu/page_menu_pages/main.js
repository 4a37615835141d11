// A menu the page makes: popped up in the editor window, its check item clicked through GTK.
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
const events = [];
const markers = [];
const settle = async (n) => {
  await invoke("probe_emit", { name: "menu-probe-marker", payload: n });
  return until(() => markers.includes(n));
};

(async () => {
  try {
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
  } catch (e) {
    await report("threw", false, e && e.message ? e.message : JSON.stringify(e));
  }
  await invoke("probe_done", {});
})();
