// The window "permission": what its grants admit and refuse, then it hides, shows and closes itself.
import { invoke } from "/vantle-ipc.js";
import { window as win, webview } from "/vantle-ipc.js";
import { report, rejection, acl, until } from "/ext/common.js";

async function run() {
  const resized = await rejection(win.setSize({ width: 420, height: 300 }));
  const size = await until(async () => {
    const s = await win.innerSize();
    return s.width === 420 && s.height === 300 ? s : null;
  });
  await report("permission_set_size", "resolved" in resized && size !== null,
    { resized, size: size || (await win.innerSize()) });

  const refused = {
    updater: await rejection(invoke("plugin:updater|check", {})),
    create: await rejection(webview.create({ label: "from-permission", url: "ext/chat.html" })),
    minimize: await rejection(win.minimize()),
    opener: await rejection(invoke("plugin:opener|open_url", { url: "https://example.com/" })),
    exit: await rejection(invoke("plugin:process|exit", { code: 0 })),
  };
  await report("permission_refusals",
    refused.updater.value === acl("plugin:updater|check") &&
    refused.create.value === acl("plugin:webview|create_webview_window") &&
    refused.minimize.value === acl("plugin:window|minimize") &&
    refused.opener.value === acl("plugin:opener|open_url") &&
    refused.exit.value === acl("plugin:process|exit"), refused);

  const admitted = {
    focus: await rejection(win.setFocus()),
    unminimize: await rejection(win.unminimize()),
    title: await rejection(win.title()),
    all: await rejection(webview.getAll()),
  };
  await report("permission_admitted", "resolved" in admitted.focus && "resolved" in admitted.unminimize &&
    admitted.title.resolved === "Permission" && Array.isArray(admitted.all.resolved), admitted);

  // A window that "main" made with visible false: shown from here, as show is this window's.
  const before = await win.isVisible("perm-hidden");
  const showOther = await rejection(win.show("perm-hidden"));
  const after = await until(() => win.isVisible("perm-hidden"));
  await report("hidden_then_shown", before === false && "resolved" in showOther && after === true,
    { before, showOther, after });

  const pageView = await rejection(win.show("web-page-0"));
  await report("page_view_not_shown", pageView.value === "window not found" &&
    (await invoke("probe_is_mapped", { label: "web-page-0" })) === false, pageView);

  const hidden = await rejection(win.hide());
  const invisible = await until(async () => (await win.isVisible()) === false);
  const shown = await rejection(win.show());
  const visible = await until(async () => (await win.isVisible()) === true);
  await report("permission_hide_show", "resolved" in hidden && invisible && "resolved" in shown && visible,
    { hidden, invisible, shown, visible });
  await invoke("probe_emit", { name: "probe-permission-done", payload: null });
  await win.close();
}

run().catch(async (e) => {
  await report("threw", false, e && e.message ? e.message : e);
  await invoke("probe_emit", { name: "probe-permission-done", payload: null });
});
