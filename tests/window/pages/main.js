// The window "main": opens the other windows, acts on its own and theirs, and checks the
// refusals. Each check reports to the probe; the run ends with probe_done.
import { invoke, listen, window as win, webview } from "/vantle-ipc.js";
import { report, rejection, acl, until } from "/ext/common.js";

const labels = async () => (await win.getAllWindows()).slice().sort();
const gone = (label) => until(async () => !(await labels()).includes(label));

async function permissionWindow() {
  let done = false;
  await listen("probe-permission-done", () => { done = true; });
  // A hidden view as page rendering makes one: the permission window tries to show it.
  await invoke("probe_open_page_view", { label: "web-page-0" });
  const hiddenMade = await rejection(webview.create({ label: "perm-hidden", url: "ext/idle.html", visible: false }));
  const made = await rejection(webview.create({ label: "permission", url: "ext/permission.html", title: "Permission",
    width: 500, height: 400 }));
  const again = await rejection(webview.create({ label: "permission", url: "ext/permission.html" }));
  await report("permission_created", "resolved" in made &&
    again.value === "a webview with label `permission` already exists", { made, again });
  await until(() => done, 60000);
  await report("permission_closed", "resolved" in hiddenMade && await gone("permission"), await labels());
  await win.destroy("perm-hidden");
}

async function ownWindow() {
  const minimized = await rejection(win.minimize());
  const isMin = await until(() => win.isMinimized());
  const restored = await rejection(win.unminimize());
  const notMin = await until(async () => !(await win.isMinimized()));
  await report("main_minimize", "resolved" in minimized && isMin && "resolved" in restored && notMin,
    { minimized, isMin, restored, notMin });

  const hide = await rejection(win.hide());
  const setSize = await rejection(win.setSize({ width: 500, height: 500 }));
  await report("main_refusals", hide.value === acl("plugin:window|hide") &&
    setSize.value === acl("plugin:window|set_size"), { hide, setSize });

  await win.toggleMaximize();
  const maximized = await until(() => win.isMaximized());
  await win.toggleMaximize();
  const unmaximized = await until(async () => !(await win.isMaximized()));
  await report("main_toggle_maximize", maximized && unmaximized, { maximized, unmaximized });

  await win.setDecorations(false);
  const bare = (await win.isDecorated()) === false;
  await win.setDecorations(true);
  const decorated = (await win.isDecorated()) === true;
  await report("main_decorations", bare && decorated, { bare, decorated });

  const facts = {
    title: await win.title(),
    scale: await win.scaleFactor(),
    theme: await win.theme(),
    monitors: await win.availableMonitors(),
    current: await win.currentMonitor(),
    cursor: await win.cursorPosition(),
    inner: await win.innerSize(),
    outer: await win.outerSize(),
    viewSize: await webview.size(),
    viewPosition: await webview.position(),
    activity: await win.activityName(),
    scene: await win.sceneIdentifier(),
    nowhere: await win.monitorFromPoint(-100000, -100000),
    dragging: await rejection(win.startDragging()),
    devtools: await rejection(webview.toggleDevtools()),
  };
  const m = facts.monitors[0];
  await report("main_queries", facts.title === "Vantle" && facts.scale === 1 &&
    ["light", "dark"].includes(facts.theme) && facts.monitors.length >= 1 && m.size.width > 0 &&
    facts.current !== null && typeof facts.cursor.x === "number" && facts.inner.width > 0 &&
    facts.outer.width >= facts.inner.width && facts.viewSize.width === facts.inner.width &&
    facts.viewPosition.x === 0 && facts.activity === null && facts.scene === null && facts.nowhere === null &&
    "resolved" in facts.devtools, facts);
  if ("resolved" in facts.devtools) await webview.toggleDevtools();
}

async function optionWindows() {
  const opened = {};
  const cases = [
    { label: "opt-size", url: "ext/idle.html", width: 300, height: 200, minWidth: 250, minHeight: 150 },
    { label: "opt-place", url: "ext/idle.html", width: 200, height: 150, x: 40, y: 50, decorations: false },
    { label: "opt-center", url: "/ext/idle.html", width: 200, height: 100, center: true },
    { label: "opt-flags", url: "ext/idle.html", resizable: false, minimizable: false, maximizable: false,
      alwaysOnTop: true, focus: false },
  ];
  for (const options of cases) opened[options.label] = await rejection(webview.create(options));
  const bad = {
    zero: await rejection(webview.create({ label: "bad-zero", width: 0 })),
    belowMin: await rejection(webview.create({ label: "bad-min", width: 100, minWidth: 200 })),
    file: await rejection(webview.create({ label: "bad-file", url: "file:///etc/passwd" })),
    script: await rejection(webview.create({ label: "bad-script", url: "javascript:alert(1)" })),
    noLabel: await rejection(webview.create({ url: "ext/idle.html" })),
  };
  const refusal = "The window can show only the application's pages or web addresses.";
  await report("options_refused", bad.file.value === refusal && bad.script.value === refusal &&
    typeof bad.zero.value === "string" && typeof bad.belowMin.value === "string" &&
    bad.noLabel.value === "invalid args `options` for command `create_webview_window`: missing field `label`" &&
    !(await labels()).some((l) => l.startsWith("bad-")), bad);

  const size = await until(async () => {
    const s = await win.innerSize("opt-size");
    return s.width === 300 && s.height === 200 ? s : null;
  });
  // set_size is the permission window's; the sizes here come from creation alone.
  const place = await until(async () => {
    const p = await win.innerPosition("opt-place");
    return p.x === 40 && p.y === 50 ? p : null;
  });
  const center = await until(async () => {
    const p = await win.outerPosition("opt-center");
    const s = await win.outerSize("opt-center");
    const mon = await win.primaryMonitor();
    return Math.abs(p.x + s.width / 2 - (mon.position.x + mon.size.width / 2)) <= 40 ? p : null;
  });
  const flags = {
    resizable: await win.isResizable("opt-flags"),
    minimizable: await win.isMinimizable("opt-flags"),
    maximizable: await win.isMaximizable("opt-flags"),
    onTop: await win.isAlwaysOnTop("opt-flags"),
    decorated: await win.isDecorated("opt-place"),
  };
  await win.internalToggleMaximize("opt-flags");
  await invoke("probe_echo", {});
  flags.maximized = await win.isMaximized("opt-flags");
  await report("options_applied", Object.values(opened).every((o) => "resolved" in o) && size && place &&
    center && !flags.resizable && !flags.minimizable && !flags.maximizable && flags.onTop && !flags.decorated &&
    !flags.maximized, { opened, size, place, center, flags });
  for (const { label } of cases) await win.destroy(label);
  await report("options_destroyed", (await labels()).every((l) => !l.startsWith("opt-")), await labels());
}

async function otherWindows() {
  let chatDone = false;
  await listen("probe-chat-done", () => { chatDone = true; });
  await webview.create({ label: "chat-1", url: "ext/chat.html" });
  await until(() => chatDone, 60000);

  await webview.create({ label: "updater", url: "ext/updater.html", title: "Updater" });
  await report("updater_closed", await gone("updater"), await labels());

  const site = await invoke("probe_foreign_url", {});
  const opened = {
    site: await rejection(webview.create({ label: "site", url: site })),
    example: await rejection(webview.create({ label: "example", url: "https://example.com/" })),
  };
  const seen = await until(async () => {
    const r = await fetch(new URL("/visits", site)).then((r) => r.text(), () => "0");
    return Number(r) > 0;
  });
  const list = await labels();
  const shownAsWindow = await rejection(win.isVisible("web-page-0"));
  const mapped = await invoke("probe_is_mapped", { label: "web-page-0" });
  const views = await webview.getAll();
  await report("web_addresses", seen && "resolved" in opened.site && "resolved" in opened.example &&
    JSON.stringify(list) === JSON.stringify(["chat-1", "example", "main", "site"]) &&
    shownAsWindow.value === "window not found" && mapped === false &&
    views.length === 4 && views.every((v) => v.label === v.windowLabel), { seen, opened, list, shownAsWindow, mapped, views });
  const unknown = await rejection(win.title("no-such-window"));
  await report("unknown_label", unknown.value === "window not found", unknown);
}

async function run() {
  await permissionWindow();
  await ownWindow();
  await optionWindows();
  await otherWindows();
}

run().catch(async (e) => {
  await report("threw", false, e && e.message ? e.message : e);
}).finally(() => invoke("probe_done", {}));
