// Dialogs and clipboard text from the window "main". The dialogs are answered by the probe's
// dialog controls (GTK's own API) or, once the dialog has the focus, by real keystrokes from the
// test's driver (xdotool); the driver, an HTTP server of the test on 127.0.0.1, also reads and
// sets the X clipboard with xclip and reads file-grants.json.
import { invoke, clipboard as clip, dialog as dialogs } from "/vantle-ipc.js";

const report = (name, ok, detail) =>
  invoke("probe_report", { name, ok, detail: String(JSON.stringify(detail)).slice(0, 2000) });
const settle = async (promise) => {
  try { return { resolved: await promise }; } catch (e) { return { value: e }; }
};

const base = await invoke("probe_foreign_url", {});
const drive = (path, params = {}, body) =>
  fetch(new URL(path, base) + "?" + new URLSearchParams(params),
    body === undefined ? {} : { method: "POST", body }).then((r) => r.text());
const grants = async () => JSON.parse((await drive("/grants")) || "[]");
const dialog = (name, args) => settle(invoke(`plugin:dialog|${name}`, args));
const ready = (title) => invoke("probe_dialog_ready", { title });
const answer = (title, action, paths) =>
  invoke("probe_dialog_answer", paths ? { title, action, paths } : { title, action });
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const RECURSIVE = "\u0000recursive";

async function typedDialogs(dir) {
  // As a user: ctrl+L, the path, Return; then Escape on another one. Started in a folder: in
  // its "Recent" view GTK's chooser takes only a listed file, never a typed path.
  let pending = dialog("open", { options: { title: "Pick one", defaultPath: dir } });
  await ready("Pick one");
  const typed = await drive("/type", { path: `${dir}/a.txt` });
  let got = await pending;
  let granted = await grants();
  await report("dialog_open_typed", got.resolved === `${dir}/a.txt` && granted[0] === `${dir}/a.txt`,
    { got, typed, granted });

  pending = dialog("open", { options: { title: "Cancel me" } });
  await ready("Cancel me");
  const pressed = await drive("/key", { name: "Escape" });
  got = await pending;
  const after = await grants();
  await report("dialog_escape", got.resolved === null && same(after, granted), { got, pressed, after });

  pending = dialog("message", { message: "Go on?", title: "Ask", kind: "warning", buttons: "YesNo" });
  await ready("Ask");
  const returned = await drive("/key", { name: "Return" });
  got = await pending;
  await report("dialog_message_return", got.resolved === "Yes", { got, returned });
}

async function drivenDialogs(dir) {
  let pending, got, granted;
  pending = dialog("save", { options: { title: "Save as", defaultPath: `${dir}/new.txt` } });
  await answer("Save as", "accept", [`${dir}/new.txt`]);
  got = await pending;
  granted = await grants();
  await report("dialog_save", got.resolved === `${dir}/new.txt` && granted[0] === `${dir}/new.txt`,
    { got, granted: granted.slice(0, 3) });

  // Through the page client's wrapper.
  pending = settle(dialogs.open({ title: "Pick two", multiple: true }));
  await answer("Pick two", "accept", [`${dir}/a.txt`, `${dir}/b.txt`]);
  got = await pending;
  granted = await grants();
  const two = [`${dir}/a.txt`, `${dir}/b.txt`];
  await report("dialog_open_multiple",
    Array.isArray(got.resolved) && same([...got.resolved].sort(), two) && same(granted.slice(0, 2).sort(), two),
    { got, granted });

  pending = dialog("open", { options: { title: "Pick a folder", directory: true, recursive: true } });
  await answer("Pick a folder", "accept", [`${dir}/deep`]);
  got = await pending;
  granted = await grants();
  const deepFile = await settle(invoke("plugin:fs|read_file", { path: `${dir}/deep/one/two/file.txt` }));
  const text = deepFile.resolved ? new TextDecoder().decode(deepFile.resolved) : null;
  await report("dialog_open_folder_recursive",
    got.resolved === `${dir}/deep` && granted[0] === `${dir}/deep${RECURSIVE}` && text === "two levels down",
    { got, granted: granted.slice(0, 3), deepFile: text ?? deepFile.value });

  pending = dialog("open", { options: { title: "Pick a plain folder", directory: true } });
  await answer("Pick a plain folder", "accept", [`${dir}/flat`]);
  got = await pending;
  granted = await grants();
  await report("dialog_open_folder", got.resolved === `${dir}/flat` && granted[0] === `${dir}/flat`,
    { got, granted: granted.slice(0, 3) });

  // Two dialogs of one window at once: each answers with its own choice.
  const first = dialog("open", { options: { title: "First" } });
  const second = dialog("open", { options: { title: "Second" } });
  await answer("Second", "accept", [`${dir}/b.txt`]);
  await answer("First", "accept", [`${dir}/a.txt`]);
  const both = [await first, await second];
  await report("dialog_two_at_once", both[0].resolved === `${dir}/a.txt` && both[1].resolved === `${dir}/b.txt`, both);

  // A message box closed without a button answers its last label; the caller's own labels.
  pending = dialog("message", { message: "Two", title: "Own labels", buttons: { OkCancelCustom: ["Go", "Stop"] } });
  await answer("Own labels", "close");
  const closed = await pending;
  pending = dialog("message", { message: "Three", title: "Own default", buttons: { OkCancelCustom: ["Go", "Stop"] } });
  await answer("Own default", "default");
  const pressed = await pending;
  await report("dialog_message_labels", closed.resolved === "Stop" && pressed.resolved === "Go", { closed, pressed });

  // Bad input: the decode text, no dialog, no grant.
  const before = await grants();
  const bad = {
    kind: await dialog("message", { message: "x", kind: "loud" }),
    filter: await dialog("open", { options: { filters: [{ name: "None", extensions: [] }] } }),
    multiple: await dialog("open", { options: { multiple: "yes" } }),
  };
  await report("dialog_bad_input",
    bad.kind.value === "invalid args `kind` for command `message`: unknown variant `loud`, expected one of `info`, `warning`, `error`" &&
    String(bad.filter.value).startsWith("invalid args `options` for command `open`: ") &&
    bad.multiple.value === "invalid args `options` for command `open`: invalid type: string \"yes\", expected a boolean" &&
    same(await grants(), before), bad);
}

async function clipboardText() {
  const big = "ä€x".repeat(175000); // a little over 1 MB of UTF-8
  for (const [name, text] of [["clipboard_accented", "héllo"], ["clipboard_empty", ""], ["clipboard_large", big]]) {
    const written = await settle(clip.writeText(text));
    const seen = await drive("/xclip-out", { target: "UTF8_STRING" });
    const set = await drive("/xclip-in", { target: "UTF8_STRING" }, text);
    const read = await settle(clip.readText());
    await report(name, written.resolved === null && seen === text && read.resolved === text,
      { written, seen: seen.slice(0, 50), seenLength: seen.length, set, read: String(read.resolved ?? read.value).slice(0, 50) });
  }
  const html = await settle(clip.writeHtml("<b>bold</b>", "bold"));
  const asHtml = await drive("/xclip-out", { target: "text/html" });
  const asText = await drive("/xclip-out", { target: "UTF8_STRING" });
  const bare = await settle(clip.writeHtml("<i>it</i>"));
  const bareText = await drive("/xclip-out", { target: "UTF8_STRING" });
  await report("clipboard_html", html.resolved === null && asHtml === "<b>bold</b>" && asText === "bold" &&
    bare.resolved === null && bareText === "<i>it</i>", { html, asHtml, asText, bareText });

  const set = await drive("/xclip-in", { target: "image/png" }, "\x89PNG\r\n\x1a\n");
  // The window learns that xclip took the clipboard from it by an X event that may come after
  // this call; until then it still answers its own text. Ask again for a short while.
  let image = await settle(clip.readText());
  for (let i = 0; i < 40 && image.value !== "The clipboard holds no text."; ++i) {
    await new Promise((done) => setTimeout(done, 50));
    image = await settle(clip.readText());
  }
  await report("clipboard_image_only", image.value === "The clipboard holds no text.", { set, image });
}

async function run() {
  const dir = await drive("/folder");
  await typedDialogs(dir);
  await drivenDialogs(dir);
  await clipboardText();
}

run().catch(async (e) => {
  await report("threw", false, e && e.message ? e.message : e);
}).finally(() => invoke("probe_done", {}));
