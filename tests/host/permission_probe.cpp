// The permission questions' probes in vantle-invoke-probe: asking a question as a hosted program
// would, forgetting a program, and the clock that the questions' ages are read from, held still
// from the start so that only advance_clock moves it.
#include "commands/road.hpp"
#include "host/permission/permissions.hpp"
#include "invoke/harness.hpp"

#include "base/runtime.hpp"

#include <cmath>

using namespace vantle::commands;
namespace permission = vantle::host::permission;

namespace {

// The argument names and types must agree, in order, with the parameters of the handlers added in
// add_permission_probes. WindowRule::Any lets tests call these commands without choosing a label.
const CommandSpec PERMISSION_PROBE_TABLE[] = {
    {"test_permission_ask",
     {{{"question", "PermissionQuestion", false}, {"owner", "u32", false}, {"session", "string", false}}},
     {},
     Kind::Now,
     WindowRule::Any},
    {"test_permission_forget", {{{"owner", "u32", false}}}, {}, Kind::Now, WindowRule::Any},
};

// Only a chosen answer carries data, so it alone becomes an object. The last return takes whatever
// the two tests above leave, so a further alternative would be shown as "cancelled" until it gets
// a branch of its own.
nlohmann::json answer_json(const permission::PermissionAnswer& answer) {
    if (const auto* chosen = std::get_if<permission::answer::Chosen>(&answer))
        return {{"chosen", chosen->option}};
    if (std::holds_alternative<permission::answer::Refused>(answer))
        return "refused";
    return "cancelled";
}

} // namespace

// The question in its JSON form without "id".
template <> struct vantle::commands::Reader<permission::PermissionQuestion> {
    // The kind is checked before v["kind"] is read, because operator[] on a const object requires
    // the key to exist. Unknown kinds fail at the end with their name.
    static base::Result<permission::PermissionQuestion> read(const Json& v) {
        if (!v.is_object() || !v.contains("kind") || !v["kind"].is_string())
            return base::fail("expected a question with a \"kind\"");
        const std::string kind = v["kind"];
        // at() throws on a missing member and the conversions throw on a wrong type, so one catch
        // covers both. For example, {"kind":"mode","agent":"A"} has no "mode" and ends in that
        // failure.
        try {
            if (kind == "tool")
                return permission::question::Tool{v.at("agent"), v.at("params")};
            if (kind == "mode")
                return permission::question::Mode{v.at("agent"), v.at("mode")};
            if (kind == "file")
                return permission::question::File{v.at("client"), v.at("tool"), v.at("write"), v.at("path")};
            if (kind == "work")
                return permission::question::Work{v.at("agent"), v.at("action"),
                                                  v.at("detail").get<std::vector<std::string>>()};
        } catch (const nlohmann::json::exception&) {
            return base::fail("a question member is missing or of another type");
        }
        return base::fail("unknown question kind " + kind);
    }
};

// The clock is held while the commands are being set up, before a question can be asked, so ages
// start at exactly 0.
void add_permission_probes(Dispatcher& d) {
    d.add_table(PERMISSION_PROBE_TABLE);
    d.services().state.get<permission::Permissions>().clock().hold();
    add(d, "test_permission_ask",
        [](Call& call, permission::PermissionQuestion question, uint32_t owner, std::string session) {
            auto& store = call.state<permission::Permissions>();
            auto& events = call.services.events;
            auto asked = permission::ask(store, events, std::move(question), owner, std::move(session));
            uint64_t id = asked.id;
            // The callback can run long after this call has returned, so it keeps its own copy of
            // id and refers to events, which must outlive the wait. If the question is already
            // cancelled, the answer event comes during this very call.
            permission::wait_answer(
                store, events, call.services.runtime, id, std::move(asked.answer),
                [&events, id](permission::PermissionAnswer answer) {
                    events.emit("test:permission-answer", {{"id", id}, {"answer", answer_json(answer)}});
                });
            // Replies with the id at once and does not wait for the answer, which reaches the test
            // as an event.
            call.reply().json(id);
        });
    add(d, "test_permission_forget", [](Call& call, uint32_t owner) {
        permission::forget_process(call.state<permission::Permissions>(), call.services.events, owner);
        call.reply().json(nullptr);
    });
}

void add_permission_verbs(vantle::invoke::ControlVerbs& verbs) {
    verbs["advance_clock"] = [](const nlohmann::json& line,
                                vantle::app::AppCore& core) -> base::Result<nlohmann::json> {
        auto seconds = line.find("seconds");
        // The order matters: get<double> is called only once the member is known to be a number.
        // Infinity and NaN are refused because they have no count of nanoseconds to convert to.
        if (seconds == line.end() || !seconds->is_number() || seconds->get<double>() < 0 ||
            !std::isfinite(seconds->get<double>()))
            return base::fail("advance_clock takes \"seconds\": a number, 0 or more");
        auto by = std::chrono::duration<double>(seconds->get<double>());
        // Fractions of a second survive down to the nanosecond: 0.5 becomes 500,000,000 ns.
        core.state().get<permission::Permissions>().clock().advance(
            std::chrono::duration_cast<std::chrono::nanoseconds>(by));
        return nullptr;
    };
}
