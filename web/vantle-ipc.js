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

// A stream of messages from a command to this page, in the order they were sent. Pass the
// channel itself as an argument: it travels as "__CHANNEL__:<id>".
export class Channel {
  #id;
  #handler = () => {};
  constructor(onmessage) {
    if (onmessage) this.#handler = onmessage;
    this.#id = bridge().registerCallback((message) => this.#handler(message));
  }
  get id() { return this.#id; }
  set onmessage(handler) { this.#handler = handler; }
  get onmessage() { return this.#handler; }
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
