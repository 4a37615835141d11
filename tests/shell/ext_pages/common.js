// Shared by the pages under /ext/: reports to the probe and waits without timers of the test.
import { invoke } from "/vantle-ipc.js";

export const report = (name, ok, detail) =>
  invoke("probe_report", { name, ok, detail: String(detail).slice(0, 2000) });
export const rejection = async (promise) => {
  try { return { resolved: await promise }; } catch (e) { return { value: e }; }
};
export const until = (test, ms = 20000) => new Promise((resolve) => {
  const start = Date.now();
  const tick = () => (test() || Date.now() - start > ms ? resolve(test()) : setTimeout(tick, 5));
  tick();
});
