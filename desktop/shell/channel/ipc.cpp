/*
 * Decides which command calls are admitted and writes the scripts and replies that pass between
 * page and native code. bridge_script gives a page `invoke`, whose POST path command_of_path
 * decodes and whose source refuse_call checks; http_reply shapes the answer into the response that
 * `invoke` reads. In the other direction, deliver_script packs channel messages into a call of the
 * bridge's `deliver`. The functions work on their arguments alone and keep no state between calls.
 */
#include "shell/channel/ipc.hpp"

#include "base/crypto.hpp"

#include <glib.h>

#include <fmt/format.h>

namespace shell::ipc {

std::string origin_of(std::string_view uri) {
    std::string text(uri);
    if (text.starts_with("blob:"))
        return origin_of(std::string_view(text).substr(5));
    GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!parsed)
        return "null";
    std::string origin = "null";
    const char* scheme = g_uri_get_scheme(parsed);
    const char* host = g_uri_get_host(parsed);
    if (scheme && host && *host) {
        origin = fmt::format("{}://{}", scheme, host);
        // GLib reports -1 when the address names no port.
        if (int port = g_uri_get_port(parsed); port > 0)
            origin += fmt::format(":{}", port);
    }
    g_uri_unref(parsed);
    return origin;
}

std::optional<std::string> command_of_path(std::string_view path) {
    if (!path.starts_with(IPC_PREFIX) || path.size() == IPC_PREFIX.size())
        return std::nullopt;
    std::string encoded(path.substr(IPC_PREFIX.size()));
    // Undoes the bridge's encodeURIComponent: "fs%2Fread" becomes "fs/read". A malformed escape
    // such as "%zz" yields null.
    char* decoded = g_uri_unescape_string(encoded.c_str(), nullptr);
    if (!decoded)
        return std::nullopt;
    std::string name(decoded);
    g_free(decoded);
    return name;
}

// Every failed check returns the same sentence, so the page does not learn which one it was.
std::optional<std::string> refuse_call(std::string_view command, const CallSource& source) {
    const std::string refusal = fmt::format("Command {} not allowed from this page", command);
    if (source.bridge != Bridge::Granted)
        return refusal;
    if (origin_of(source.view_uri) != source.own_origin)
        return refusal;
    if (!source.referer || origin_of(*source.referer) != source.own_origin)
        return refusal;
    // An empty view token is refused outright, since an empty header would otherwise equal it.
    if (!source.token || source.view_token.empty() || *source.token != source.view_token)
        return refusal;
    return std::nullopt;
}

// For channel 7, a body of {"a":1} and then the bytes "hi" become
// [["c",7,{"a":1}],["b",7,"aGk="]]. A JSON body goes in verbatim, so it must be valid: one that
// breaks the script's syntax would lose the whole batch. A page without the bridge skips the call.
std::string deliver_script(const std::vector<PageMessage>& batch) {
    std::string script = "window.__SHELL_IPC__&&window.__SHELL_IPC__.deliver([";
    bool first = true;
    for (const auto& m : batch) {
        if (!first)
            script += ',';
        first = false;
        switch (m.kind) {
        case PageMessage::Kind::Channel:
            script += fmt::format("[\"c\",{},{}]", m.channel, m.body);
            break;
        case PageMessage::Kind::ChannelBytes:
            script += fmt::format("[\"b\",{},\"{}\"]", m.channel, base::crypto::base64_encode(m.body));
            break;
        case PageMessage::Kind::ChannelEnd:
            script += fmt::format("[\"e\",{},null]", m.channel);
            break;
        }
    }
    script += "]);";
    return script;
}

// In the script, `invoke` sets the token after the caller's headers, so none of them can replace
// it. Callback ids start at 1 and wrap from 0xffffffff back to 1, leaving out 0, the id of an
// empty Channel. `deliver` catches per message, so a throwing callback does not stop those after
// it.
std::string bridge_script(std::string_view token, std::string_view own_origin) {
    // The token lives only in this closure: frames of other origins cannot read it, a document
    // that is not ours never receives this script, and a document of ours below a frame that is
    // not ours ends the script before the token is bound.
    static constexpr std::string_view BODY = R"JS((() => {
  if (window.__SHELL_IPC__) return;
  const origin = __ORIGIN__;
  // Only a frame whose every ancestor is ours gets the bridge: our page framed by a page of
  // another origin (at any depth) must not act for it. Reading a foreign frame's location throws.
  try {
    for (let w = window; w !== w.top;) {
      w = w.parent;
      if (!String(w.location.href).startsWith(origin + "/")) return;
    }
  } catch (e) {
    return;
  }
  const token = __TOKEN__;
  const endpoint = origin + "/__ipc__/";
  const callbacks = new Map();
  const endings = new Map();
  let nextId = 1;
  const takeId = () => { const id = nextId; nextId = nextId >= 0xffffffff ? 1 : nextId + 1; return id; };
  const bytesOf = (b64) => { const s = atob(b64); const a = new Uint8Array(s.length); for (let i = 0; i < s.length; i++) a[i] = s.charCodeAt(i); return a.buffer; };
  async function invoke(command, payload, headers) {
    const raw = payload instanceof ArrayBuffer || ArrayBuffer.isView(payload);
    const fields = { "content-type": raw ? "application/octet-stream" : "application/json" };
    for (const [name, value] of Object.entries(headers || {})) fields[name.toLowerCase()] = String(value);
    fields["ipc-token"] = token;
    const response = await fetch(endpoint + encodeURIComponent(command), {
      method: "POST", headers: fields, referrerPolicy: "same-origin", cache: "no-store",
      body: raw ? payload : JSON.stringify(payload === undefined ? {} : payload),
    });
    if ((response.headers.get("content-type") || "").startsWith("application/octet-stream"))
      return response.arrayBuffer();
    const text = await response.text();
    const value = text === "" ? null : JSON.parse(text);
    if (!response.ok) throw value;
    return value;
  }
  function deliver(batch) {
    for (const [kind, key, value] of batch) {
      try {
        if (kind === "e") {
          const end = endings.get(key);
          endings.delete(key);
          if (end) end();
          continue;
        }
        const fn = callbacks.get(key);
        if (fn) fn(kind === "b" ? bytesOf(value) : value);
      } catch (e) { console.error(e); }
    }
  }
  Object.defineProperty(window, "__SHELL_IPC__", { value: Object.freeze({
    invoke, deliver,
    registerCallback(fn, onEnd) {
      const id = takeId();
      callbacks.set(id, fn);
      if (onEnd) endings.set(id, onEnd);
      return id;
    },
    unregisterCallback(id) { callbacks.delete(id); endings.delete(id); },
  }) });
})();)JS";
    std::string script(BODY);
    // Dumping as JSON adds the quotes and escapes that make the value a script literal. Only the
    // first match is replaced, and a key absent from the text makes replace throw.
    auto put = [&](std::string_view key, std::string_view value) {
        auto at = script.find(key);
        script.replace(at, key.size(), Json(std::string(value)).dump());
    };
    // The token's place lies after the origin's, so filling it first keeps the second search from
    // meeting inserted text.
    put("__TOKEN__", token);
    put("__ORIGIN__", own_origin);
    return script;
}

HttpReply http_reply(CommandReply reply) {
    // The body moves on: a bytes reply may be many megabytes.
    switch (reply.kind) {
    case CommandReply::Kind::Json:
        return {200, "application/json", std::move(reply.body)};
    case CommandReply::Kind::Bytes:
        return {200, "application/octet-stream", std::move(reply.body)};
    // Errors use the final return: status 400 makes `response.ok` false, and `invoke` then throws
    // the parsed body.
    case CommandReply::Kind::Error:
        break;
    }
    return {400, "application/json", std::move(reply.body)};
}

} // namespace shell::ipc
