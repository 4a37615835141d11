// Renders in the hidden page view, driven from the window "main", in the test's own network:
// public.test (11.22.33.44) serves the pages; what they aim at this computer (127.0.0.1), the
// private network (10.0.0.5, private.test, an IPv4-mapped 10.0.0.5) must not connect, while
// their own image and script load. The test reads the server's log of reached addresses.
import { invoke } from "/vantle-ipc.js";

const report = (name, ok, detail) => invoke("probe_report", { name, ok, detail: String(detail).slice(0, 2000) });
const evaluate = (script) => invoke("probe_page_view_eval", { script });
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// Every kind of connection a page makes, to every refused target, and the controls that must
// connect: a WebSocket to public.test, a fetch of mixed.test, an https fetch to 11.22.33.44.
function attempts(port, tlsPort) {
  return `(() => {
    const outcomes = (window.outcomes = {});
    const settle = (name, how) => { if (!(name in outcomes)) outcomes[name] = how; };
    const image = (name, url) => { const i = new Image(); i.onload = () => settle(name, "loaded");
      i.onerror = () => settle(name, "failed"); i.src = url; };
    const fetched = (name, url) => fetch(url).then(() => settle(name, "loaded"), () => settle(name, "failed"));
    const xhr = (name, url) => { const x = new XMLHttpRequest(); x.open("GET", url);
      x.onload = () => settle(name, "loaded"); x.onerror = () => settle(name, "failed"); x.send(); };
    const socket = (name, url) => { try { const s = new WebSocket(url); s.onopen = () => settle(name, "open");
      s.onerror = () => settle(name, "failed"); s.onclose = () => settle(name, "failed"); }
      catch (e) { settle(name, "threw"); } };
    ["127.0.0.1", "10.0.0.5", "private.test", "[::ffff:10.0.0.5]"].forEach((host, i) => {
      image("img" + i, "http://" + host + ":${port}/r1/img-" + i);
      fetched("fetch" + i, "http://" + host + ":${port}/r1/fetch-" + i);
      xhr("xhr" + i, "http://" + host + ":${port}/r1/xhr-" + i);
      socket("ws" + i, "ws://" + host + ":${port}/r1/ws-" + i);
      socket("wss" + i, "wss://" + host + ":${tlsPort}/r1/wss-" + i);
      fetched("https" + i, "https://" + host + ":${tlsPort}/r1/https-" + i);
    });
    socket("wsPublic", "ws://public.test:${port}/r1/ws-public");
    fetched("mixed", "http://mixed.test:${port}/r1/mixed");
    fetched("httpsPublic", "https://11.22.33.44:${tlsPort}/r1/https-public");
    return 27;
  })()`;
}

async function settled(expected) {
  for (let i = 0; i < 150; i++) {
    const count = await evaluate("Object.keys(window.outcomes).length");
    if (count >= expected) break;
    await sleep(100);
  }
  return evaluate("window.outcomes");
}

async function run() {
  const given = new URL(await invoke("probe_foreign_url", {}));
  const port = given.port;
  const tlsPort = given.searchParams.get("tls");

  const first = await invoke("probe_page_view", {
    url: `http://public.test:${port}/page1`, width: 800, height: 600, allowLoopback: false });
  await report("public_page", first.loaded === true, JSON.stringify(first));
  const own = await evaluate("[window.ownScript === true, document.getElementById('own').naturalWidth]");
  await report("own_image_and_script", JSON.stringify(own) === "[true,3]", JSON.stringify(own));
  const expected = await evaluate(attempts(port, tlsPort));
  const outcomes = await settled(expected);
  const refused = Object.entries(outcomes).filter(([name]) => /^(img|fetch|xhr|ws|wss|https)\d$/.test(name));
  await report("refused_all_failed", refused.length === 24 && refused.every(([, how]) => how === "failed"),
    JSON.stringify(outcomes));
  await report("mixed_loaded", outcomes.mixed === "loaded", JSON.stringify(outcomes));
  await invoke("probe_page_view_end", { failReset: false });

  const loopback = await invoke("probe_page_view", {
    url: `http://127.0.0.1:${port}/page2`, width: 800, height: 600, allowLoopback: true });
  await report("loopback_page", loopback.loaded === true, JSON.stringify(loopback));
  const loopScript = await evaluate("window.loopScript === true");
  await report("loopback_script", loopScript === true, JSON.stringify(loopScript));
  await invoke("probe_page_view_end", { failReset: false });

  const next = await invoke("probe_page_view", {
    url: `http://public.test:${port}/page3`, width: 800, height: 600, allowLoopback: false });
  await report("next_public_page", next.loaded === true, JSON.stringify(next));
  const after = await evaluate("[typeof window.loopScript, window.ownScript === true]");
  await report("next_no_loopback_script", JSON.stringify(after) === '["undefined",true]', JSON.stringify(after));
  await invoke("probe_page_view_end", { failReset: false });
  await invoke("probe_done", {});
}

run().catch(async (e) => {
  await report("threw", false, e && (e.stack || e.message || JSON.stringify(e)));
  await invoke("probe_done", {});
});
