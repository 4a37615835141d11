#pragma once
// The answers to three moments of the application's life: a request to exit, the final exit,
// and the editor page starting to load. A quit without an exit code goes to the editor while a
// window is on the screen; a load of the editor page stops what the editor had started (but the
// MCP server sidecar) and ends the nearby announcement; the final exit stops everything. Every
// stop is silent and best effort. A native menu click reaches the pages from here too.
//
// Main thread, like the shell callbacks that call these.

#include "base/error.hpp"
#include "commands/dispatcher.hpp"
#include "shell/app/app.hpp"

#include <string>
#include <string_view>

namespace vantle::app {

// Tells every page that a native menu item (or the "quit" action) was chosen: "menu-event" with
// the item's id as a JSON string.
void emit_menu_event(shell::App& app, std::string_view id);

// Only the start of a load in the web view labelled exactly "main" acts.
bool is_editor_load(std::string_view label, shell::LoadPhase phase);

// A page-load notification: for an editor load, every hosted program but the MCP server sidecar
// is stopped (the reload generation moves on even when nothing runs), then the announcement ends.
void on_editor_page_load(commands::Services& services, std::string_view label, shell::LoadPhase phase);

// The final exit: every hosted program stopped, the sidecar included, then the announcement ended.
void final_exit_steps(commands::Services& services);

// The run loop's events: an exit request without a code is prevented while a window is on the
// screen, and "menu-event" "quit" sent instead; one with a code always goes ahead.
void on_run_event(shell::App& app, commands::Services& services, shell::RunEvent& event);

// What a restart runs: the running AppImage, else this executable.
std::string restart_program();

// Marks every descriptor above standard error close-on-exec: the libraries open descriptors we
// do not control, and none may reach the new image.
void mark_descriptors_cloexec();

// Reaps, on a thread of its own, the children this process has before it has started any: those
// of the image a restart replaced (its web engine's helpers, the hosted programs it killed),
// which nobody else would ever wait for. Call first thing at start-up.
void reap_inherited_children();

// Replaces the process with `program`, without launch arguments, so this launch's links never
// reach the editor twice. Returns only on failure.
base::Error replace_process(const std::string& program);

} // namespace vantle::app
