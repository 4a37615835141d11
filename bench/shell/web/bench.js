// Measures the command channel from the page's side and reports each figure as a probe report.
import { invoke, Channel } from "/vantle-ipc.js";

const report = (name, detail) => invoke("probe_report", { name, ok: true, detail: String(detail) });
const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];

(async () => {
  const mode = await invoke("bench_first_script", {});
  if (mode === "startup") return;

  // Round trips: the page clock is coarse (1 ms), so each sample is the mean of a batch of 20.
  for (let i = 0; i < 200; i++) await invoke("probe_echo", { i });
  const samples = [];
  for (let b = 0; b < 200; b++) {
    const start = performance.now();
    for (let i = 0; i < 20; i++) await invoke("probe_echo", { i });
    samples.push((performance.now() - start) / 20);
  }
  samples.sort((a, b) => a - b);
  await report("round_trip_median_ms", percentile(samples, 0.5).toFixed(3));
  await report("round_trip_p99_ms", percentile(samples, 0.99).toFixed(3));

  const size = 10 * 1024 * 1024;
  const data = new Uint8Array(size);
  for (let i = 0; i < size; i++) data[i] = i & 255;
  const times = [];
  for (let r = 0; r < 7; r++) {
    const start = performance.now();
    const back = await invoke("probe_echo_bytes", data, { headers: { "x-probe-length": String(size) } });
    if (back.byteLength !== size) throw new Error("short echo");
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  await report("bytes_10mb_round_trip_median_ms", percentile(times, 0.5).toFixed(1));

  const count = 100000;
  let got = 0;
  let last = 0;
  const channel = new Channel(() => { got++; last = performance.now(); });
  const start = performance.now();
  await invoke("probe_channel", { count, onMessage: channel });
  while (got < count) await new Promise((r) => setTimeout(r, 1));
  await report("channel_sends_per_second", Math.round(count / ((last - start) / 1000)));
  await invoke("probe_done", {});
})().catch((e) => invoke("probe_report", { name: "error", ok: false, detail: String(e && e.message || JSON.stringify(e)) }));
