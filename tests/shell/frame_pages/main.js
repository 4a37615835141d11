// Our page frames a page of ours, directly and inside a frame of ours, then a page of another
// origin that frames pages of ours. Only frames whose every ancestor is ours may call commands.
import { invoke } from "/vantle-ipc.js";

const report = (name, ok, detail) => invoke("probe_report", { name, ok, detail: String(detail).slice(0, 2000) });
const heard = new Map();
window.addEventListener("message", (e) => {
  if (e.data && typeof e.data.tag === "string") heard.set(e.data.tag, String(e.data.text));
});
const told = (tag) => new Promise((resolve) => {
  const start = Date.now();
  const tick = () => {
    if (heard.has(tag)) resolve(heard.get(tag));
    else if (Date.now() - start > 20000) resolve("no answer");
    else setTimeout(tick, 10);
  };
  tick();
});
const frame = (src) => {
  const f = document.createElement("iframe");
  f.src = src;
  document.body.append(f);
};

(async () => {
  try {
    const start = await invoke("probe_marks", {});
    frame("/ext/inner.html#own");
    frame("/ext/middle.html");
    const own = await told("own");
    const deep = await told("deep");
    const afterOwn = await invoke("probe_marks", {});
    const answered = "bridge present, answered";
    await report("own_chain", own === answered && deep === answered && afterOwn === start + 2,
                 `own: ${own}; deep: ${deep}; marks ${start} -> ${afterOwn}`);

    const url = await invoke("probe_foreign_url", {});
    frame(url);
    const foreign = await told("foreign");
    const below = await told("foreign-deep");
    const afterForeign = await invoke("probe_marks", {});
    const absent = "bridge absent";
    await report("foreign_chain", foreign === absent && below === absent && afterForeign === afterOwn,
                 `foreign: ${foreign}; below ours: ${below}; marks ${afterOwn} -> ${afterForeign}`);
  } catch (e) {
    await report("threw", false, e && e.message ? e.message : JSON.stringify(e));
  }
  await invoke("probe_done", {});
})();
