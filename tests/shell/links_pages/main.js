// The editor's page: a touchpad pinch on its web view reaches it as "canvas-pinch" and no other
// window; a target=_blank link and window.open leave through the desktop opener, and the
// application keeps its windows.
import { invoke, listen, event } from "/vantle-ipc.js";
const emit = event.emit;

const report = (name, ok, detail) => invoke("probe_report", { name, ok, detail: String(detail).slice(0, 2000) });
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

(async () => {
  try {
    const pinches = [];
    let otherReady = false;
    let pong = null;
    await listen("canvas-pinch", (e) => pinches.push(e.payload));
    await listen("links-other-ready", () => { otherReady = true; });
    await listen("links-pong", (e) => { pong = e.payload; });
    await invoke("probe_open_window", { label: "permission", url: "ext/other.html" });
    await until(() => otherReady);

    const handled = [
      await invoke("probe_pinch", { phase: 1, scale: 1.25 }),
      await invoke("probe_pinch", { phase: 4, scale: 1.0 }),
      await invoke("probe_pinch", { phase: 1, scale: 0 }),
      await invoke("probe_pinch", { phase: 3, scale: 2.0 }),
    ];
    await until(() => pinches.length >= 2);
    await emit("links-ping", null);
    await until(() => pong !== null);
    const text = JSON.stringify(pinches);
    const expected = JSON.stringify([
      { clientX: 300.5, clientY: 120, phase: "gesturechange", scale: 1.25 },
      { clientX: 300.5, clientY: 120, phase: "gestureend", scale: 2 },
    ]);
    await report("pinch", otherReady && handled.every((h) => h === true) && text === expected && pong === 0,
                 `ready ${otherReady}; handled ${handled}; heard ${text}; other heard ${pong}`);

    let clicked = 0;
    document.getElementById("link").addEventListener("click", () => { clicked += 1; });
    document.getElementById("button").addEventListener("click", () => {
      // The refused address first: by the time the good one has reached the opener, the
      // refusal has been written.
      window.open("ftp://x");
      window.open("https://example.com/x");
      clicked += 1;
    });
    await invoke("probe_click", { x: 50, y: 50 });
    await invoke("probe_click", { x: 50, y: 250 });
    const bothClicked = await until(() => clicked === 2);
    const launched = await until(async () => (await invoke("probe_launches", {})) >= 2);
    const windows = await invoke("probe_window_count", {});
    await report("links", bothClicked && launched && windows === 2,
                 `clicked ${clicked}; launched ${await invoke("probe_launches", {})}; windows ${windows}`);
  } catch (e) {
    await report("threw", false, e && e.message ? e.message : JSON.stringify(e));
  }
  await invoke("probe_done", {});
})();
