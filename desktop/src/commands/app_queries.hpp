#pragma once
// The application's small queries: the launch queues the editor takes, whether the environment
// asks not to share usage data, and the web engine's version. All answer at once, from any window.

namespace vantle::commands {

class Dispatcher;

void register_app_query_commands(Dispatcher& dispatcher);

} // namespace vantle::commands
