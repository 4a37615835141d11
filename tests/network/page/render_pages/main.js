// Page renders asked for by the editor's window, against the test's loopback server, whose
// address comes through probe_foreign_url. Each check reports its outcome; the test reads them.
import { invoke } from "/vantle-ipc.js";

const report = (name, ok, detail) => invoke("probe_report", { name, ok, detail: String(detail).slice(0, 2000) });
const READY = "({ready:true,changes:0,document:1})";
const NEVER_READY = "({ready:false,changes:0,document:1})";
const LOCATION = "({url:location.href})";
const CANCELLED = "The render was cancelled";
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

let base = "";
const request = (id, path, fields = {}) => ({
  id,
  url: base + path,
  width: 800,
  height: 600,
  settleScript: READY,
  snapshotScript: LOCATION,
  typedLocal: true,
  ...fields,
});
// The answer or the rejection of one render, as {ok, value} or {ok: false, error}.
const render = (fields) =>
  invoke("render_web_page", { request: fields }).then(
    (value) => ({ ok: true, value }),
    (error) => ({ ok: false, error }),
  );
const show = (outcome) => JSON.stringify(outcome).slice(0, 300);

async function run() {
  base = await invoke("probe_foreign_url", {});

  const started = performance.now();
  const first = await render(request("first", "/p", {
    snapshotScript: "({url:location.href,w:innerWidth,h:innerHeight})",
  }));
  const took = Math.round(performance.now() - started);
  const wanted = `{"h":600,"url":"${base}/p","w":800}`;
  await report("snapshot", first.ok && JSON.stringify(first.value) === wanted, `${show(first)} in ${took} ms`);

  // A running render and one waiting behind it, each cancelled.
  const running = render(request("running", "/p", { settleScript: NEVER_READY }));
  await sleep(500);
  const waiting = render(request("waiting", "/p"));
  await sleep(300);
  await invoke("cancel_web_page_render", { id: "waiting" });
  const waited = await waiting;
  await report("cancel_waiting", !waited.ok && waited.error === CANCELLED, show(waited));
  await invoke("cancel_web_page_render", { id: "running" });
  const ran = await running;
  await report("cancel_running", !ran.ok && ran.error === CANCELLED, show(ran));

  // A second render with a running render's id ends the first and runs itself.
  const taken = render(request("same", "/p", { settleScript: NEVER_READY }));
  await sleep(500);
  const taker = render(request("same", "/p?second"));
  const [before, after] = await Promise.all([taken, taker]);
  await report("same_id_first", !before.ok && before.error === CANCELLED, show(before));
  await report("same_id_second", after.ok && after.value.url === base + "/p?second", show(after));
  const next = await render(request("next", "/p"));
  await report("next_render", next.ok && next.value.url === base + "/p", show(next));

  // The size bound: exactly 32 MiB of answer is read, one byte more is not.
  const LIMIT = 33554432;
  const padded = (extra) =>
    `(() => { const pad = JSON.stringify({pad: "", url: location.href}).length;` +
    ` return {pad: "x".repeat(${LIMIT} - pad + ${extra}), url: location.href}; })()`;
  const whole = await render(request("big", "/p", { snapshotScript: padded(0) }));
  await report(
    "limit_read",
    whole.ok && JSON.stringify(whole.value).length === LIMIT,
    whole.ok ? `length ${JSON.stringify(whole.value).length}` : show(whole),
  );
  const over = await render(request("bigger", "/p", { snapshotScript: padded(1) }));
  await report("limit_refused", !over.ok && over.error === "The page is too large to import", show(over));

  const blank = await render(request("blank", "/p", { snapshotScript: "({url:'about:blank'})" }));
  await report(
    "about_blank",
    !blank.ok &&
      blank.error ===
        "Only public web pages can be rendered: addresses on this computer or its network are refused",
    show(blank),
  );

  const thrown = await render(request("throws", "/p", { snapshotScript: "(() => { throw new Error('no'); })()" }));
  await report(
    "snapshot_throws",
    !thrown.ok && String(thrown.error).startsWith("The page answered unreadably: "),
    show(thrown),
  );

  const busy = await render(request("busy", "/p", {
    snapshotScript: "(() => { const end = Date.now() + 11000; while (Date.now() < end) {} return {url: location.href}; })()",
  }));
  await report("snapshot_busy", !busy.ok && busy.error === "The page stopped answering", show(busy));

  // A page that never finishes loading: the load wait and the settle loop end at the deadline.
  const hangStarted = performance.now();
  const hung = await render(request("hang", "/hang"));
  const hangTook = Math.round(performance.now() - hangStarted);
  await report("never_loads", hung.ok && hung.value.url === base + "/hang" && hangTook >= 30000, `${show(hung)} in ${hangTook} ms`);

  await invoke("probe_done", {});
}

run().catch(async (e) => {
  await report("threw", false, e && (e.stack || e.message || JSON.stringify(e)));
  await invoke("probe_done", {});
});
