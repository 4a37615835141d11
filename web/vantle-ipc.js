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

// Calls `handler({event, payload})` for every application event of that name until the
// returned function is called.
export async function listen(event, handler) {
  const ipc = bridge();
  const id = ipc.listen(event, handler);
  return () => ipc.unlisten(event, id);
}
