// The client of the native command channel for our pages: invoke a command, open a channel,
// listen to application events. The bridge it uses exists only in documents that the
// application serves itself; anywhere else every function here fails.

const bridge = () => {
  const ipc = window.__SHELL_IPC__;
  if (!ipc) throw new Error("The native command channel is not available in this page.");
  return ipc;
};

// Calls a command by name. `args` is a JSON object of named arguments, or raw bytes (an
// ArrayBuffer or a typed array); `options.headers` adds "x-" header fields to a call.
// Resolves with the JSON result or an ArrayBuffer; rejects with the command's error value.
export function invoke(command, args = {}, options = {}) {
  const headers = {};
  for (const [name, value] of Object.entries(options.headers || {})) {
    if (!name.toLowerCase().startsWith("x-")) throw new Error(`Header ${name} must begin with x-.`);
    headers[name] = value;
  }
  return bridge().invoke(command, args, headers);
}

// A stream of messages from a command to this page, in the order they were sent, then its end.
// Pass the channel itself as an argument: it travels as "__CHANNEL__:<id>".
export class Channel {
  #id;
  #handler = () => {};
  #end = () => {};
  constructor(onmessage) {
    if (onmessage) this.#handler = onmessage;
    this.#id = bridge().registerCallback((message) => this.#handler(message), () => this.#end());
  }
  get id() { return this.#id; }
  set onmessage(handler) { this.#handler = handler; }
  get onmessage() { return this.#handler; }
  // Called once when the native side has let the channel go, after its last message.
  set onend(handler) { this.#end = handler; }
  get onend() { return this.#end; }
  close() { bridge().unregisterCallback(this.#id); }
  toJSON() { return `__CHANNEL__:${this.#id}`; }
}

// The shell's core modules, called as "plugin:<module>|<command>". The permission table admits
// them from the windows "main", "permission" and "updater"; a refused call rejects with
// "Command plugin:<module>|<command> not allowed by ACL". A missing or mistyped argument rejects
// with the same decode text as the program's own commands.
const core = (module, command, args = {}) => invoke(`plugin:${module}|${command}`, args);

// Calls `handler({event, payload})` for every application event of that name sent to this page
// until the returned function is called. Wire: listen {event, handler: channel} answers the
// listener's id; unlisten {event, id} answers null. Event names use letters, digits, "-", "/",
// ":" and "_"; another name is refused and nothing is registered.
export async function listen(event, handler) {
  const channel = new Channel((payload) => handler({ event, payload }));
  let id;
  try {
    id = await core("event", "listen", { event, handler: channel });
  } catch (e) {
    channel.close();
    throw e;
  }
  return async () => {
    channel.close();
    await core("event", "unlisten", { event, id });
  };
}

// Events from a page. emit {event, payload} reaches every page's listeners and the
// application's own listeners; emit_to {target, event, payload} reaches the page of the web view
// labelled `target` only (and the application's listeners). Both answer null.
export const event = Object.freeze({
  listen,
  emit: (name, payload = null) => core("event", "emit", { event: name, payload }),
  emitTo: (target, name, payload = null) => core("event", "emit_to", { target, event: name, payload }),
});

// POSIX path text (as Node's path.posix) and the user's folders. resolve_directory
// {directory, path?} takes one of "home", "appLocalData", "localData", "data", "document",
// "runtime", "cache", "config", "temp", "download", "desktop", "picture", and rejects with
// "unknown path" when that folder cannot be found; `path` is joined below it.
export const path = Object.freeze({
  basename: (p, ext) => core("path", "basename", ext === undefined ? { path: p } : { path: p, ext }),
  dirname: (p) => core("path", "dirname", { path: p }),
  extname: (p) => core("path", "extname", { path: p }),
  isAbsolute: (p) => core("path", "is_absolute", { path: p }),
  normalize: (p) => core("path", "normalize", { path: p }),
  join: (...paths) => core("path", "join", { paths }),
  resolve: (...paths) => core("path", "resolve", { paths }),
  resolveDirectory: (directory, p) =>
    core("path", "resolve_directory", p === undefined ? { directory } : { directory, path: p }),
});

// Who the application is. No arguments; bundleType answers "appimage" inside an AppImage, else
// null. register_listener and remove_listener answer null: they mean something only elsewhere.
export const app = Object.freeze({
  identifier: () => core("app", "identifier"),
  name: () => core("app", "name"),
  version: () => core("app", "version"),
  shellVersion: () => core("app", "shell_version"),
  supportsMultipleWindows: () => core("app", "supports_multiple_windows"),
  bundleType: () => core("app", "bundle_type"),
});

// Native objects this page holds by id (a u32 never reused within one web view; they are
// released when the page loads again). close {rid} answers null, or rejects when the id names
// nothing now.
export const resources = Object.freeze({
  close: (rid) => core("resources", "close", { rid }),
});

// The file-system plugin ("main" only). A path is absolute, or relative to options.baseDir
// (one of the folder names of resolveDirectory). Every path passes the scope check; a refused
// one rejects with "forbidden path: <path>" and nothing is touched.
const fsCall = (command, args, options) => invoke(`plugin:fs|${command}`, args, options);
const withOptions = (args, options) => (options === undefined ? args : { ...args, options });

// An open file the page holds by id until close() or until the page loads again. read(len)
// resolves with a Uint8Array, empty at the end; write(data) with the count written; seek(offset,
// whence) with the new position (whence 0 start, 1 current, 2 end); stat() as fs.stat.
export class FileHandle {
  #rid;
  constructor(rid) { this.#rid = rid; }
  get rid() { return this.#rid; }
  async read(len) { return new Uint8Array(await fsCall("read", { rid: this.#rid, len })); }
  write(data) {
    const bytes = typeof data === "string" ? new TextEncoder().encode(data) : data;
    return fsCall("write", bytes, { headers: { "x-rid": String(this.#rid) } });
  }
  seek(offset, whence = 0) { return fsCall("seek", { rid: this.#rid, offset, whence }); }
  stat() { return fsCall("fstat", { rid: this.#rid }); }
  close() { return resources.close(this.#rid); }
}

export const fs = Object.freeze({
  exists: (p, options) => fsCall("exists", withOptions({ path: p }, options)),
  stat: (p, options) => fsCall("stat", withOptions({ path: p }, options)),
  lstat: (p, options) => fsCall("lstat", withOptions({ path: p }, options)),
  readDir: (p, options) => fsCall("read_dir", withOptions({ path: p }, options)),
  readFile: async (p, options) => new Uint8Array(await fsCall("read_file", withOptions({ path: p }, options))),
  readTextFile: (p, options) => fsCall("read_text_file", withOptions({ path: p }, options)),
  mkdir: (p, options) => fsCall("mkdir", withOptions({ path: p }, options)),
  remove: (p, options) => fsCall("remove", withOptions({ path: p }, options)),
  rename: (oldPath, newPath, options) => fsCall("rename", withOptions({ oldPath, newPath }, options)),
  // options: {append, create, mode, baseDir}.
  writeFile: (p, data, options) => {
    const bytes = typeof data === "string" ? new TextEncoder().encode(data) : data;
    const headers = { "x-path": encodeURIComponent(p) };
    if (options !== undefined) headers["x-options"] = JSON.stringify(options);
    return fsCall("write_file", bytes, { headers });
  },
  // options: {read (default true), write, append, truncate, create, createNew, mode, baseDir}.
  // Truncating or creating without write or append access rejects before anything is opened.
  open: async (p, options) => new FileHandle(await fsCall("open", withOptions({ path: p }, options))),
  // Calls handler({kind, paths}) for changes below the paths (kind "create", "modify",
  // "remove", "rename" or "other"; "other" with the watched paths after lost changes, so
  // rescan). options: {recursive, delayMs, baseDir}; changes within delayMs of the first are
  // sent together, one event per kind; without delayMs each goes at once. Resolves with a
  // function that stops the watch.
  watch: async (paths, handler, options) => {
    const onEvent = new Channel(handler);
    const list = Array.isArray(paths) ? paths : [paths];
    let rid;
    try {
      rid = await fsCall("watch", withOptions({ paths: list, onEvent }, options));
    } catch (e) {
      onEvent.close();
      throw e;
    }
    return async () => {
      await fsCall("unwatch", { rid });
      onEvent.close();
    };
  },
});

// Windows, by label. Every call takes an optional label: the window named, or this page's own
// window when it is left out; a label that names no window rejects with "window not found".
// Sizes are {width, height} and positions {x, y}, in logical pixels; a monitor is {name,
// position, size, workArea: {position, size}, scaleFactor}, or null. The permission table
// decides which window may call what (hide, show and set_size only from "permission";
// minimize, toggle_maximize and set_decorations only from "main"); a refused call rejects with
// "Command plugin:window|<command> not allowed by ACL".
const win = (command, label, args = {}) =>
  core("window", command, label === undefined ? args : { label, ...args });
const windowQuery = (command) => (label) => win(command, label);
export const window_ = Object.freeze({
  // {width, height} > 0 and not below the window's minimum size; anything else rejects and
  // changes nothing.
  setSize: (size, label) => win("set_size", label, { width: size.width, height: size.height }),
  setDecorations: (decorations, label) => win("set_decorations", label, { decorations }),
  monitorFromPoint: (x, y, label) => win("monitor_from_point", label, { x, y }),
  ...Object.fromEntries(
    [
      // Queries: booleans, sizes, positions, monitors, the scale factor, "light" or "dark",
      // the title, and every window's label. activityName and sceneIdentifier answer null.
      ["isAlwaysOnTop", "is_always_on_top"], ["isClosable", "is_closable"],
      ["isDecorated", "is_decorated"], ["isEnabled", "is_enabled"], ["isFocused", "is_focused"],
      ["isFullscreen", "is_fullscreen"], ["isMaximizable", "is_maximizable"],
      ["isMaximized", "is_maximized"], ["isMinimizable", "is_minimizable"],
      ["isMinimized", "is_minimized"], ["isResizable", "is_resizable"], ["isVisible", "is_visible"],
      ["innerSize", "inner_size"], ["outerSize", "outer_size"],
      ["innerPosition", "inner_position"], ["outerPosition", "outer_position"],
      ["scaleFactor", "scale_factor"], ["theme", "theme"], ["title", "title"],
      ["currentMonitor", "current_monitor"], ["primaryMonitor", "primary_monitor"],
      ["availableMonitors", "available_monitors"], ["cursorPosition", "cursor_position"],
      ["getAllWindows", "get_all_windows"], ["activityName", "activity_name"],
      ["sceneIdentifier", "scene_identifier"],
      // Actions, each answering null. close asks as the close button does; destroy does not
      // ask. internalToggleMaximize changes only a resizable, maximisable window;
      // startDragging moves the window from the last button press its page saw.
      ["close", "close"], ["destroy", "destroy"], ["hide", "hide"], ["show", "show"],
      ["setFocus", "set_focus"], ["minimize", "minimize"], ["unminimize", "unminimize"],
      ["toggleMaximize", "toggle_maximize"], ["internalToggleMaximize", "internal_toggle_maximize"],
      ["startDragging", "start_dragging"],
    ].map(([name, command]) => [name, windowQuery(command)]),
  ),
});
export { window_ as window };

// Web views. create {options} opens a window ("main" only): options are {label, url?, title?,
// width?, height?, minWidth?, minHeight?, x?, y?, center?, resizable?, minimizable?,
// maximizable?, decorations?, alwaysOnTop?, visible?, focus?}; url is a path of the
// application's pages ("pages/permission.html", the default "index.html") or an http(s)
// address, whose page gets no command channel; anything else rejects with "The window can show
// only the application's pages or web addresses.", and a label in use with "a webview with
// label `<label>` already exists". getAll answers [{label, windowLabel}]; position and size
// answer where the web view sits in its window; toggleDevtools opens or closes the inspector in
// developers' builds and does nothing otherwise.
export const webview = Object.freeze({
  create: (options) => core("webview", "create_webview_window", { options }),
  getAll: () => core("webview", "get_all_webviews"),
  position: (label) => core("webview", "webview_position", label === undefined ? {} : { label }),
  size: (label) => core("webview", "webview_size", label === undefined ? {} : { label }),
  toggleDevtools: (label) =>
    core("webview", "internal_toggle_devtools", label === undefined ? {} : { label }),
});

// File dialogs ("main" only), modal to this page's window; each call settles when its dialog
// closes. open {options: {title?, defaultPath?, filters?: [{name, extensions: ["txt", ...]}],
// multiple?, directory?, recursive?}} answers the chosen path, a list of paths when `multiple`,
// or null when cancelled. save {options: {title?, defaultPath?, filters?}} answers the path or
// null. Every chosen path is granted to this page's file-system calls before the answer (and
// kept across runs): a file as itself, a folder with its direct content, or with everything
// below it when `recursive`. message {message, title?, kind?: "info" | "warning" | "error",
// buttons?} answers the label of the pressed button; buttons are "Ok" (the default),
// "OkCancel", "YesNo", "YesNoCancel", the caller's own labels for one of them ({OkCustom:
// label}, {OkCancelCustom: [ok, cancel]}, {YesNoCustom: [yes, no]}, {YesNoCancelCustom: [yes,
// no, cancel]}) or a plain list of labels; the first is the default, and a box closed without a
// button answers the last. Bad options reject with the decode text and open nothing.
export const dialog = Object.freeze({
  open: (options = {}) => core("dialog", "open", { options }),
  save: (options = {}) => core("dialog", "save", { options }),
  message: (message, options = {}) => core("dialog", "message", { message, ...options }),
});

// Text on the desktop's clipboard ("main" only). readText answers the text, or rejects with
// "The clipboard holds no text." when it offers none (only an image, say); writeText {text}
// and writeHtml {html, altText?} answer null. writeHtml offers text/html and, as plain text,
// `altText` or else the HTML itself.
export const clipboard = Object.freeze({
  readText: () => core("clipboard-manager", "read_text"),
  writeText: (text) => core("clipboard-manager", "write_text", { text }),
  writeHtml: (html, altText) =>
    core("clipboard-manager", "write_html", altText === undefined ? { html } : { html, altText }),
});

// Desktop notifications ("main" only), through the desktop's notification service. notify and
// show {options: {title, body?, icon?}} and batch {notifications: [options]} answer null, or
// reject with "No notification service is running."; getActive answers [{id, title, body}] for
// the notifications shown here that are still open; cancel {notifications: [id]} and
// removeActive {notifications: [{id}]} close them. The permission queries answer true or
// "granted"; getPending and listChannels answer []; the channel, action-type and listener
// calls answer null (they mean something only on phones).
export const notification = Object.freeze({
  notify: (options) => core("notification", "notify", { options }),
  show: (options) => core("notification", "show", { options }),
  batch: (notifications) => core("notification", "batch", { notifications }),
  getActive: () => core("notification", "get_active"),
  cancel: (ids) => core("notification", "cancel", { notifications: ids }),
  removeActive: (notes) =>
    core("notification", "remove_active", { notifications: notes.map(({ id }) => ({ id })) }),
  isPermissionGranted: () => core("notification", "is_permission_granted"),
  requestPermission: () => core("notification", "request_permission"),
  permissionState: () => core("notification", "permission_state"),
  checkPermissions: () => core("notification", "check_permissions"),
  getPending: () => core("notification", "get_pending"),
  listChannels: () => core("notification", "list_channels"),
  createChannel: (channel) => core("notification", "create_channel", channel),
  deleteChannel: (id) => core("notification", "delete_channel", { id }),
  registerActionTypes: (types) => core("notification", "register_action_types", { types }),
});

// Images handed to the native side, held by id like any resource. fromBytes takes encoded bytes
// (PNG, JPEG, ...), fromPath a file the file scopes admit ("forbidden path: <path>" otherwise),
// new raw RGBA pixels of a size; each answers an id. rgba answers an ArrayBuffer, size
// {width, height}. At most 16384 pixels a side.
export const image = Object.freeze({
  fromBytes: (bytes) => invoke("plugin:image|from_bytes", bytes),
  fromPath: (path) => core("image", "from_path", { path }),
  new: (rgba, width, height) =>
    invoke("plugin:image|new", rgba, { headers: { "x-width": String(width), "x-height": String(height) } }),
  rgba: (rid) => core("image", "rgba", { rid }),
  size: (rid) => core("image", "size", { rid }),
});

// Menus this page makes, held by id. An item is {id?, text?, kind?, checked?, enabled?,
// accelerator?, icon? (an image id), items? (a submenu's)}; kind is "normal", "check", "icon",
// "submenu" or "predefined", the last as {kind: "predefined", predefined: NAME} with NAME one of
// separator, copy, cut, paste, select_all, undo, redo, minimize, maximize, fullscreen,
// close_window, quit. A click on an item reaches every page as "menu-event" with its id (a
// check item changes its mark first); predefined items do their own work. popup shows the menu
// in this page's window, at the pointer or at {x, y}; setAsWindowMenu puts it above the web view
// of a window other than "main" (this page's own by default). The menu item calls name the
// menu and the item's id.
const menuItem = (command) => (rid, id, args = {}) => core("menu", command, { rid, id, ...args });
export const menu = Object.freeze({
  new: (items = []) => core("menu", "new", { items }),
  createDefault: () => core("menu", "create_default"),
  append: (rid, items) => core("menu", "append", { rid, items }),
  prepend: (rid, items) => core("menu", "prepend", { rid, items }),
  insert: (rid, items, position) => core("menu", "insert", { rid, items, position }),
  remove: (rid, id) => core("menu", "remove", { rid, id }),
  removeAt: (rid, position) => core("menu", "remove_at", { rid, position }),
  items: (rid) => core("menu", "items", { rid }),
  get: menuItem("get"),
  text: menuItem("text"),
  setText: (rid, id, text) => menuItem("set_text")(rid, id, { text }),
  isEnabled: menuItem("is_enabled"),
  setEnabled: (rid, id, enabled) => menuItem("set_enabled")(rid, id, { enabled }),
  isChecked: menuItem("is_checked"),
  setChecked: (rid, id, checked) => menuItem("set_checked")(rid, id, { checked }),
  setIcon: (rid, id, icon) => menuItem("set_icon")(rid, id, { icon: icon ?? null }),
  setAccelerator: (rid, id, accelerator) => menuItem("set_accelerator")(rid, id, { accelerator: accelerator ?? null }),
  popup: (rid, at) => core("menu", "popup", at ? { rid, x: at.x, y: at.y } : { rid }),
  setAsWindowMenu: (rid, label) => core("menu", "set_as_window_menu", label === undefined ? { rid } : { rid, label }),
});

// Tray icons, shown by the desktop's StatusNotifier host; without one, new rejects with "This
// desktop shows no tray icons.". new {id, title?, tooltip?, icon? (an image id), menu? (a menu
// id)} answers an id; the icon's menu opens on a click, and its items' clicks reach every page
// as "menu-event". setVisible(false) marks the icon passive; icons travel as pixels, so the
// template flag and the temporary folder change nothing; setShowMenuOnLeftClick(false) rejects
// with "This desktop decides what a click on a tray icon shows.".
export const tray = Object.freeze({
  new: (options) => core("tray", "new", { options }),
  getById: (id) => core("tray", "get_by_id", { id }),
  removeById: (id) => core("tray", "remove_by_id", { id }),
  setIcon: (rid, icon) => core("tray", "set_icon", { rid, icon: icon ?? null }),
  setIconWithAsTemplate: (rid, icon, asTemplate) =>
    core("tray", "set_icon_with_as_template", { rid, icon: icon ?? null, asTemplate }),
  setIconAsTemplate: (rid, asTemplate) => core("tray", "set_icon_as_template", { rid, asTemplate }),
  setMenu: (rid, menu) => core("tray", "set_menu", { rid, menu: menu ?? null }),
  setTitle: (rid, title) => core("tray", "set_title", { rid, title: title ?? null }),
  setTooltip: (rid, tooltip) => core("tray", "set_tooltip", { rid, tooltip: tooltip ?? null }),
  setVisible: (rid, visible) => core("tray", "set_visible", { rid, visible }),
  setTempDirPath: (rid, path) => core("tray", "set_temp_dir_path", { rid, path: path ?? null }),
  setShowMenuOnLeftClick: (rid, onLeft) => core("tray", "set_show_menu_on_left_click", { rid, onLeft }),
});
