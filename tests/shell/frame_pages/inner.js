// Tells the top page whether this frame got the bridge and, when it did, whether a call through
// it was answered. The fragment names the frame.
const tag = location.hash.slice(1);
const tell = (text) => top.postMessage({ tag, text }, "*");
const bridge = window.__SHELL_IPC__;
if (!bridge) {
  tell("bridge absent");
} else {
  bridge.invoke("probe_mark", {}).then(
    () => tell("bridge present, answered"),
    (e) => tell("bridge present, refused " + JSON.stringify(e)));
}
