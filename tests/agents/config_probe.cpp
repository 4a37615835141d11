// The test build's probe of the configuration merge: merges the entry into a given text and
// runs the check with this program's own executable, as the preview will; and masks a given
// configuration text as the preview will before showing it.
#include "agents/connect/check.hpp"
#include "agents/connect/merge.hpp"
#include "agents/connect/redact.hpp"
#include "commands/road.hpp"

namespace {

using namespace vantle::commands;
namespace connect = vantle::agents::connect;

// Parameters stand in the order of the handlers' arguments. The flag is true for those a handler
// takes as std::optional, so the table and the signatures must change together.
const CommandSpec CONFIG_PROBE_TABLE[] = {
    {"probe_config_merge",
     {{{"target", "string", false},
       {"text", "string", true},
       {"port", "u16", true},
       {"approve", "boolean", true}}},
     {},
     Kind::Now,
     WindowRule::Any},
    {"probe_config_redact",
     {{{"target", "string", false}, {"text", "string", false}}},
     {},
     Kind::Now,
     WindowRule::Any},
};

// A merge that declines is a normal answer under "refused". An unknown target, a missing
// executable or a failed check is an error reply, so a caller can tell them apart.
void probe_config_merge(Call& call, std::string target_name, std::optional<std::string> text,
                        std::optional<uint16_t> port, std::optional<bool> approve) {
    auto target = connect::target_from_text(target_name);
    if (!target)
        return call.reply().error_text("unknown target " + target_name);
    auto format = connect::format_of(*target);
    auto own = connect::own_executable();
    if (!own)
        return call.reply().error_text(own.error().message);
    connect::ServerEntry launcher{*own, connect::launcher_args(port)};
    // Absent text means there is no file yet, which differs from an empty file. The view points
    // into text, which lives until the handler returns.
    std::optional<std::string_view> current;
    if (text)
        current = *text;
    auto merged = connect::merge::merge_server_entry(
        format, current, launcher,
        approve.value_or(false) ? connect::merge::ApproveTools::yes : connect::merge::ApproveTools::no);
    if (!merged)
        return call.reply().json({{"refused", merged.error().message}});
    // The check gets both the old and the merged text, and the merged text is sent back only once
    // it passes.
    auto checked = connect::check_server_entry(format, current, *merged, *own);
    if (!checked)
        return call.reply().error_text(checked.error().message);
    call.reply().json({{"text", *merged}});
}

void probe_config_redact(Call& call, std::string target_name, std::string text) {
    auto target = connect::target_from_text(target_name);
    if (!target)
        return call.reply().error_text("unknown target " + target_name);
    auto redacted = connect::redact::redact_config(connect::format_of(*target), text);
    // Text that cannot be masked is answered with null and never echoed back unmasked.
    if (!redacted)
        return call.reply().json(nullptr);
    call.reply().json({{"text", redacted->text}, {"count", redacted->count}});
}

} // namespace

// The names given here must be the ones in the table, since they tie each handler to its parameter
// list.
void add_agent_config_probes(Dispatcher& dispatcher) {
    dispatcher.add_table(CONFIG_PROBE_TABLE);
    add(dispatcher, "probe_config_merge", probe_config_merge);
    add(dispatcher, "probe_config_redact", probe_config_redact);
}
