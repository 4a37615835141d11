// The editor keeps the native bar in step through the menu state commands: recent files, feature
// words, shortcuts, disabled and checked items, labels and the bar's visibility.
import { invoke, listen } from "/vantle-ipc.js";

const CTRL = 4; // GdkModifierType bit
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
const keys = [];
const markers = [];
let markerCount = 0;
// Once a marker sent after an action has arrived, every "menu-event" of that action has too.
const settle = async () => {
  const n = ++markerCount;
  await invoke("probe_emit", { name: "menu-probe-marker", payload: n });
  return until(() => markers.includes(n));
};
const walk = (items, visit) => items.forEach((item) => { visit(item); if (item.items) walk(item.items, visit); });
const find = (items, id) => { let found = null; walk(items, (i) => { if (!found && i.id === id) found = i; }); return found; };
const bar = () => invoke("probe_menu_bar", {});
const since = (n) => JSON.stringify(events.slice(n));

(async () => {
  try {
    await listen("menu-event", (e) => events.push(e.payload));
    await listen("menu-probe-marker", (e) => markers.push(e.payload));
    window.addEventListener("keydown", (e) => keys.push({ key: e.key, ctrl: e.ctrlKey }), true);

    // Recent files.
    let before = events.length;
    await invoke("set_recent_files", { paths: ["/srv/Designs/logo.stq", "/board.stq"] });
    let b = await bar();
    let recent = find(b.items, "open-recent");
    const texts = recent.items.map((i) => i.kind === "separator" ? "|" : `${i.id}=${i.text}`);
    await invoke("probe_menu_activate", { id: "open-recent:1" });
    await invoke("probe_menu_activate", { id: "clear-recent-files" });
    await settle();
    const clicks = since(before);
    await invoke("set_recent_files", { paths: [] });
    recent = find((await bar()).items, "open-recent");
    await report("recent",
      recent.enabled === false && recent.items.length === 0 &&
        JSON.stringify(texts) === JSON.stringify(["open-recent:0=logo.stq \u2014 Designs", "open-recent:1=board.stq", "|",
                                                  "clear-recent-files=Clear Menu"]) &&
        clicks === '["open-recent:1","clear-recent-files"]',
      `items ${JSON.stringify(texts)}; clicks ${clicks}; emptied ${JSON.stringify(recent)}`);

    // Feature words.
    await invoke("set_native_menu_features", { features: ["document"] });
    const withDocument = (await bar()).items.map((g) => g.text);
    await invoke("set_native_menu_features", { features: [] });
    const without = (await bar()).items.map((g) => g.text);
    await report("features",
      JSON.stringify(withDocument) === '["File","Edit","View","Object","Text","Arrange","Help"]' &&
        JSON.stringify(without) === '["File","Edit","View","Help"]',
      `with ${withDocument}; without ${without}`);

    // Shortcut overrides: none for "new", then its own again; a list is refused.
    const press = async () => {
      const n = events.length;
      keys.length = 0;
      await invoke("probe_key", { key: "n", modifiers: CTRL });
      await invoke("probe_key", { key: "x", modifiers: 0 });
      await until(() => keys.some((k) => k.key === "x"));
      await settle();
      return { events: since(n), pageSawN: keys.some((k) => k.key === "n" && k.ctrl) };
    };
    await invoke("set_native_menu_accelerators", { accelerators: { new: null } });
    const removed = await press();
    await invoke("set_native_menu_accelerators", { accelerators: {} });
    const restored = await press();
    const refused = await attempt(invoke("set_native_menu_accelerators", { accelerators: [] }));
    await report("accelerators",
      removed.events === "[]" && removed.pageSawN && restored.events === '["new"]' && !restored.pageSawN &&
        refused.error === "invalid args `accelerators` for command `set_native_menu_accelerators`: invalid type: sequence, expected a map",
      `removed ${JSON.stringify(removed)}; restored ${JSON.stringify(restored)}; refused ${JSON.stringify(refused)}`);

    // Disabled items, changed in place.
    await invoke("set_native_menu_features", { features: ["document"] });
    await invoke("set_native_menu_disabled", { ids: ["save", "close"] });
    b = await bar();
    const first = [find(b.items, "save").enabled, find(b.items, "close").enabled];
    await invoke("set_native_menu_disabled", { ids: ["close"] });
    b = await bar();
    const second = [find(b.items, "save").enabled, find(b.items, "close").enabled];
    await report("disabled", JSON.stringify(first) === "[false,false]" && JSON.stringify(second) === "[true,false]",
      `first ${first}; second ${second}`);

    // Check marks: read, refused, recorded while the item is gated away, set without a click.
    before = events.length;
    const notCheckable = await attempt(invoke("native_menu_checked", { id: "new" }));
    const notFound = await attempt(invoke("native_menu_checked", { id: "nope" }));
    const notCheckItem = await attempt(invoke("set_native_menu_checked", { id: "save", checked: true }));
    const gated = await attempt(invoke("set_native_menu_checked", { id: "renderer-stats", checked: false }));
    await invoke("set_native_menu_features", { features: ["document", "dev"] });
    const shown = find((await bar()).items, "renderer-stats");
    const read = await attempt(invoke("native_menu_checked", { id: "renderer-stats" }));
    const inPlace = await attempt(invoke("set_native_menu_checked", { id: "snap-geometry", checked: false }));
    const snap = await attempt(invoke("native_menu_checked", { id: "snap-geometry" }));
    await settle();
    await report("checked",
      notCheckable.error === "Menu item is not checkable: new" && notFound.error === "Menu item not found: nope" &&
        notCheckItem.error === "Menu item is not a check item: save" && gated.ok === null &&
        shown && shown.checked === false && read.ok === false && inPlace.ok === null && snap.ok === false &&
        since(before) === "[]",
      JSON.stringify({ notCheckable, notFound, notCheckItem, gated, shown, read, inPlace, snap, events: since(before) }));

    // Labels.
    const unknown = await attempt(invoke("set_native_menu_label", { id: "nope", label: "x" }));
    await invoke("set_native_menu_label", { id: "open-recent", label: "Recent Designs" });
    const atOnce = find((await bar()).items, "open-recent").text;
    await invoke("set_recent_files", { paths: ["/a/b.stq"] });
    const afterRebuild = find((await bar()).items, "open-recent").text;
    await report("label",
      unknown.error === "Menu item not found: nope" && atOnce === "Recent Designs" && afterRebuild === "Recent Designs",
      `unknown ${JSON.stringify(unknown)}; at once ${atOnce}; after ${afterRebuild}`);

    // The bar's visibility outlives a rebuild.
    await invoke("set_menu_bar_shown", { shown: false });
    const hidden = (await bar()).bar_visible;
    await invoke("set_recent_files", { paths: [] });
    const hiddenAfterRebuild = (await bar()).bar_visible;
    await until(() => window.innerHeight === 800);
    const fullHeight = window.innerHeight;
    await invoke("set_menu_bar_shown", { shown: true });
    const shownAgain = (await bar()).bar_visible;
    await report("shown", hidden === false && hiddenAfterRebuild === false && fullHeight === 800 && shownAgain === true,
      `hidden ${hidden}; after rebuild ${hiddenAfterRebuild}; inner ${fullHeight}; shown ${shownAgain}`);

    // A failure while the state's lock is held: the state commands stop for good; the two
    // commands that take no lock go on.
    const poison = await attempt(invoke("probe_menu_poison", {}));
    const answers = [];
    for (const [cmd, args] of [["set_recent_files", { paths: [] }], ["set_native_menu_features", { features: [] }],
                               ["set_native_menu_accelerators", { accelerators: {} }], ["set_native_menu_disabled", { ids: [] }],
                               ["set_native_menu_checked", { id: "snap-geometry", checked: true }],
                               ["set_native_menu_label", { id: "new", label: "x" }]])
      answers.push((await attempt(invoke(cmd, args))).error);
    const stillChecked = await attempt(invoke("native_menu_checked", { id: "snap-geometry" }));
    const stillShown = await attempt(invoke("set_menu_bar_shown", { shown: true }));
    await report("poisoned",
      typeof poison.error === "string" && answers.every((a) => a === "Menu state is unavailable") &&
        stillChecked.ok === false && stillShown.ok === null,
      JSON.stringify({ poison, answers, stillChecked, stillShown }));
  } catch (e) {
    await report("threw", false, e && e.message ? e.message : JSON.stringify(e));
  }
  await invoke("probe_done", {});
})();
