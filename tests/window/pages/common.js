// Shared by the window pages: reports to the probe and waits without timers of the test.
import { invoke } from "/vantle-ipc.js";

export const report = (name, ok, detail) =>
  invoke("probe_report", { name, ok, detail: String(JSON.stringify(detail)).slice(0, 2000) });
export const rejection = async (promise) => {
  try { return { resolved: await promise }; } catch (e) { return { value: e }; }
};
export const acl = (command) => `Command ${command} not allowed by ACL`;
// Polls an asynchronous test until it holds (window managers answer in their own time).
export const until = async (test, ms = 20000) => {
  const start = Date.now();
  for (;;) {
    const value = await test();
    if (value || Date.now() - start > ms) return value;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
};
