// Drives the real command channel and reports each check to the native side.
import { invoke, Channel, listen } from "/vantle-ipc.js";

const results = document.getElementById("results");
const show = (name, ok, detail) => {
  const li = document.createElement("li");
  li.className = ok ? "ok" : "bad";
  li.textContent = `${name}: ${ok ? "ok" : "FAILED"} ${detail}`;
  results.append(li);
};
// Deep equality; object key order carries no meaning.
const same = (a, b) => {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a), kb = Object.keys(b);
  return ka.length === kb.length && ka.every((k) => same(a[k], b[k]));
};
const rejection = async (promise) => { try { await promise; return { resolved: true }; } catch (e) { return { value: e }; } };
const until = (test, ms = 20000) => new Promise((resolve) => {
  const start = Date.now();
  const tick = () => (test() || Date.now() - start > ms ? resolve(test()) : setTimeout(tick, 5));
  tick();
});

// A frame of another origin tries to call a command; it tells us when it has tried.
function foreignFrame(attrs, src) {
  return new Promise((resolve) => {
    const frame = document.createElement("iframe");
    for (const [k, v] of Object.entries(attrs)) frame.setAttribute(k, v);
    const timer = setTimeout(() => resolve("no answer"), 15000);
    const onMessage = (e) => {
      if (e.source !== frame.contentWindow) return;
      window.removeEventListener("message", onMessage);
      clearTimeout(timer);
      resolve(String(e.data));
    };
    window.addEventListener("message", onMessage);
    frame.src = src;
    document.body.append(frame);
  });
}

const checks = {
  async capabilities() {
    const value = window.__VANTLE_DESKTOP_CAPABILITIES__;
    if (value === undefined) return [true, "not published in this build"];
    return [Object.isFrozen(value), JSON.stringify(value)];
  },
  // The application sends its content security policy with every page: the page's own inline
  // script is admitted by its hash, a script made at run time is not.
  async csp() {
    if (window.__VANTLE_DESKTOP_CAPABILITIES__ === undefined) return [true, "no policy in this build"];
    const made = document.createElement("script");
    made.textContent = "window.__madeScriptRan = true;";
    document.head.append(made);
    const ok = window.__inlineScriptRan === true && window.__madeScriptRan === undefined;
    return [ok, `inline ${window.__inlineScriptRan ? "ran" : "blocked"}, made ${window.__madeScriptRan ? "ran" : "blocked"}`];
  },
  async layout() {
    return [true, `${window.innerWidth}x${window.innerHeight}`];
  },
  async json() {
    const args = { text: "héllo \u2028 \"quoted\" </script>", number: 1.5, list: [1, null, true], nested: { a: {} } };
    const back = await invoke("probe_echo", args);
    return [same(back, args), JSON.stringify(back)];
  },
  async bytes() {
    const size = 10 * 1024 * 1024;
    const data = new Uint8Array(size);
    for (let i = 0; i < size; i++) data[i] = (i * 7 + (i >> 13)) & 255;
    const back = await invoke("probe_echo_bytes", data, { headers: { "X-Probe-Length": String(size) } });
    const view = new Uint8Array(back);
    let equal = back instanceof ArrayBuffer && view.length === size;
    for (let i = 0; equal && i < size; i += 1) if (view[i] !== data[i]) equal = false;
    return [equal, `${view.length} bytes`];
  },
  async rejection() {
    const value = { code: "probe-failed", message: "The probe failed on purpose.", list: [1, 2] };
    const r = await rejection(invoke("probe_reject", { value }));
    return [!r.resolved && same(r.value, value), JSON.stringify(r)];
  },
  async channel() {
    const got = [];
    const channel = new Channel((m) => got.push(m));
    const reply = await invoke("probe_channel", { count: 1000, onMessage: channel });
    await until(() => got.length >= 1000);
    const inOrder = got.length === 1000 && got.every((m, i) => m.index === i);
    return [inOrder && reply === 1000, `${got.length} messages, reply ${reply}`];
  },
  async channel_bytes() {
    const got = [];
    const channel = new Channel((m) => got.push(m));
    await invoke("probe_channel_bytes", { onMessage: channel });
    await until(() => got.length >= 2);
    const ok = got.length === 2 && got[0] instanceof ArrayBuffer && new Uint8Array(got[0]).join() === "0,1,2,255" && got[1] === "end";
    return [ok, JSON.stringify(got.map((m) => (m instanceof ArrayBuffer ? [...new Uint8Array(m)] : m)))];
  },
  async event() {
    const seen = [];
    const unlisten = await listen("probe://event", (e) => seen.push(e));
    await invoke("probe_emit", { name: "probe://event", payload: { n: 1 } });
    await until(() => seen.length >= 1);
    unlisten();
    await invoke("probe_emit", { name: "probe://event", payload: { n: 2 } });
    await invoke("probe_echo", {}); // one more round trip: a second event would have arrived by now
    const ok = seen.length === 1 && seen[0].event === "probe://event" && same(seen[0].payload, { n: 1 });
    return [ok, JSON.stringify(seen)];
  },
  async foreign_frames() {
    const url = await invoke("probe_foreign_url", {});
    if (typeof url !== "string") return [false, "no foreign site given"];
    const plain = await foreignFrame({}, url);
    const sandboxed = await foreignFrame({ sandbox: "allow-scripts" }, url);
    const marks = await invoke("probe_marks", {});
    const refused = (text) => text.startsWith("own bridge absent, parent blocked, fetch ") && !/\b200\b/.test(text);
    return [marks === 0 && refused(plain) && refused(sandboxed), `marks ${marks}; plain: ${plain}; sandboxed: ${sandboxed}`];
  },
  async unknown() {
    const r = await rejection(invoke("nope", {}));
    return [r.value === "Command nope not found", JSON.stringify(r)];
  },
  async plugin_acl() {
    const r = await rejection(invoke("plugin:probe|forbidden", {}));
    return [r.value === "Command plugin:probe|forbidden not allowed by ACL", JSON.stringify(r)];
  },
  async plugin_missing() {
    // Where dialogs are registered (the probe build) a filter without extensions is refused
    // before any dialog opens; the shell's own test registers none.
    const r = await rejection(invoke("plugin:dialog|open", { options: { filters: [{ name: "None", extensions: [] }] } }));
    return [r.value === "plugin dialog not found" ||
      String(r.value).startsWith("invalid args `options` for command `open`"), JSON.stringify(r)];
  },
};

(async () => {
  const only = new URLSearchParams(location.search).get("only");
  for (const [name, check] of Object.entries(checks)) {
    if (only && !only.split(",").includes(name)) continue;
    let ok = false, detail = "";
    try { [ok, detail] = await check(); } catch (e) { detail = "threw " + (e && e.message ? e.message : JSON.stringify(e)); }
    show(name, ok, detail);
    await invoke("probe_report", { name, ok, detail: String(detail).slice(0, 2000) });
  }
  await invoke("probe_done", {});
})();
