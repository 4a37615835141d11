// The window "main": targeted and broadcast events, a native listener, unlisten, and the
// objects the page holds by id across a reload.
import { invoke, listen, event, resources, app } from "/vantle-ipc.js";
import { report, rejection, until } from "/ext/common.js";

async function firstVisit() {
  let ready = false, reported = false;
  const targeted = [], all = [];
  await listen("probe-ready", () => { ready = true; });
  await listen("probe-permission-reported", () => { reported = true; });
  await listen("probe-targeted", (e) => targeted.push(e.payload));
  const unlistenAll = await listen("probe-all", (e) => all.push(e.payload));

  await invoke("probe_open_window", { label: "permission", url: "ext/permission.html" });
  await until(() => ready);
  await event.emitTo("permission", "probe-targeted", { n: 1 });
  await event.emit("probe-all", { n: 2 });
  await until(() => all.length >= 1 && reported);
  await invoke("probe_echo", {}); // a targeted event to this page would have arrived by now
  await report("targeted_not_main", reported && targeted.length === 0, JSON.stringify(targeted));
  await report("broadcast_main", all.length === 1 && all[0].n === 2, JSON.stringify(all));
  const native = await invoke("probe_native_heard", {});
  await report("native", native === 1, `the native listener heard ${native}`);

  await unlistenAll();
  await event.emit("probe-all", { n: 3 });
  await invoke("probe_echo", {});
  await invoke("probe_echo", {});
  await report("unlisten", all.length === 1, JSON.stringify(all));

  const refused = await rejection(event.emit("with space", 1));
  await report("bad_name", refused.value === "only alphanumeric, '-', '/', ':', '_' permitted for event names",
    JSON.stringify(refused));
  await report("app", (await app.name()) === "Vantle" && (await app.identifier()) === "com.meadowfern.glassriver",
    await app.version());

  const rid = await invoke("probe_add_resource", {});
  const first = await rejection(resources.close(rid));
  const second = await rejection(resources.close(rid));
  const kept = await invoke("probe_add_resource", {});
  const ok = rid === 1 && "resolved" in first && second.value === `resource id ${rid} is invalid` && kept === 2;
  await report("resources", ok, JSON.stringify({ rid, first, second, kept }));
  location.replace(`/ext/index.html?kept=${kept}`);
}

async function afterReload(kept) {
  const gone = await rejection(resources.close(kept));
  const next = await invoke("probe_add_resource", {});
  const ok = gone.value === `resource id ${kept} is invalid` && next === kept + 1;
  await report("reload", ok, JSON.stringify({ gone, next }));
  await invoke("probe_done", {});
}

const kept = new URLSearchParams(location.search).get("kept");
(kept ? afterReload(Number(kept)) : firstVisit()).catch(async (e) => {
  await report("threw", false, e && e.message ? e.message : JSON.stringify(e));
  await invoke("probe_done", {});
});
