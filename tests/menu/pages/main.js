// The editor's page under the native menu bar: what the bar holds, where it sits, which keys it
// takes as shortcuts and which reach the page, and that every click arrives as "menu-event".
import { invoke, listen } from "/vantle-ipc.js";

const CTRL = 4, SHIFT = 1; // GdkModifierType bits
const report = (name, ok, detail) => invoke("probe_report", { name, ok, detail: String(detail).slice(0, 3000) });
// Waits (watchdog: 20 s) for `test` to hold.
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
const keys = [];
const markers = [];
let markerCount = 0;
// Events reach the page in the order they were sent: once a marker sent after an action has
// arrived, every "menu-event" of that action has arrived too.
const settle = async () => {
  const n = ++markerCount;
  await invoke("probe_emit", { name: "menu-probe-marker", payload: n });
  return until(() => markers.includes(n));
};

const walk = (items, visit) => items.forEach((item) => { visit(item); if (item.items) walk(item.items, visit); });
const find = (items, id) => { let found = null; walk(items, (i) => { if (!found && i.id === id) found = i; }); return found; };
const tidy = (items) => {
  let ok = true;
  const check = (list) => {
    list.forEach((item, i) => {
      if (item.kind === "separator" && (i === 0 || i === list.length - 1 || list[i - 1].kind === "separator")) ok = false;
      if (item.items) check(item.items);
    });
  };
  check(items);
  return ok;
};

(async () => {
  try {
    await listen("menu-event", (e) => events.push(e.payload));
    await listen("menu-probe-marker", (e) => markers.push(e.payload));
    window.addEventListener("keydown", (e) => keys.push({ key: e.key, ctrl: e.ctrlKey, shift: e.shiftKey }), true);

    // What the bar holds with no feature words.
    let bar = await invoke("probe_menu_bar", {});
    const groups = bar.items.map((g) => g.text);
    const edit = bar.items[1].items.map((i) => i.id);
    const recent = find(bar.items, "open-recent");
    const news = find(bar.items, "new");
    await report("structure",
      JSON.stringify(groups) === '["File","Edit","View","Help"]' && JSON.stringify(edit) === '["copy","cut","paste"]' &&
        tidy(bar.items) && recent && recent.kind === "submenu" && !recent.enabled && recent.items.length === 0 &&
        news.accelerator === "<Primary>n" && !("accelerator" in find(bar.items, "copy")) &&
        bar.bar_visible && events.length === 0,
      `groups ${groups}; edit ${edit}; recent ${JSON.stringify(recent)}; new ${JSON.stringify(news)}; events ${events}`);

    // The bar sits above the web view, which has the rest of the window.
    await until(() => window.innerHeight === bar.window_height - bar.bar_height);
    await report("height",
      bar.bar_above_view && bar.bar_height > 0 && bar.window_height === 800 &&
        window.innerHeight === bar.window_height - bar.bar_height,
      `inner ${window.innerHeight}; window ${bar.window_height}; bar ${bar.bar_height}`);

    // Ctrl+N is the shortcut of "new": one click, and the page never sees the key.
    let before = events.length;
    keys.length = 0;
    await invoke("probe_key", { key: "n", modifiers: CTRL });
    await until(() => events.length > before);
    await invoke("probe_key", { key: "x", modifiers: 0 });
    await until(() => keys.some((k) => k.key === "x"));
    await settle();
    await report("ctrl_n",
      JSON.stringify(events.slice(before)) === '["new"]' && !keys.some((k) => k.key.toLowerCase() === "n"),
      `events ${JSON.stringify(events.slice(before))}; keys ${JSON.stringify(keys)}`);

    // Keys without a shortcut of the bar reach the page: Shift+R, Ctrl+C, Ctrl+Tab.
    before = events.length;
    keys.length = 0;
    await invoke("probe_key", { key: "R", modifiers: SHIFT });
    await invoke("probe_key", { key: "c", modifiers: CTRL });
    await invoke("probe_key", { key: "Tab", modifiers: CTRL });
    await until(() => keys.some((k) => k.key === "Tab"));
    await settle();
    const seen = (key, ctrl, shift) => keys.some((k) => k.key === key && k.ctrl === ctrl && k.shift === shift);
    await report("page_keys",
      events.length === before && seen("R", false, true) && seen("c", true, false) && seen("Tab", true, false),
      `events ${JSON.stringify(events.slice(before))}; keys ${JSON.stringify(keys)}`);

    // A click on a check item: one "menu-event", and its new mark survives a rebuild.
    before = events.length;
    const mark = find(bar.items, "snap-geometry").checked;
    await invoke("probe_menu_activate", { id: "snap-geometry" });
    await settle();
    const afterClick = find((await invoke("probe_menu_bar", {})).items, "snap-geometry").checked;
    await invoke("probe_menu_rebuild", {});
    await settle();
    bar = await invoke("probe_menu_bar", {});
    const afterRebuild = find(bar.items, "snap-geometry").checked;
    await report("check_click",
      mark === true && afterClick === false && afterRebuild === false &&
        JSON.stringify(events.slice(before)) === '["snap-geometry"]',
      `marks ${mark} ${afterClick} ${afterRebuild}; events ${JSON.stringify(events.slice(before))}`);

    // A plain item sends its id; opening a submenu is no click.
    before = events.length;
    await invoke("probe_menu_activate", { id: "open-recent" });
    await invoke("probe_menu_activate", { id: "help-github" });
    await settle();
    await report("plain_click", JSON.stringify(events.slice(before)) === '["help-github"]',
      `events ${JSON.stringify(events.slice(before))}`);
  } catch (e) {
    await report("threw", false, e && e.message ? e.message : JSON.stringify(e));
  }
  await invoke("probe_done", {});
})();
