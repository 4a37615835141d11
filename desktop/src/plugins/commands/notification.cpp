/*
 * Shows, closes and lists desktop notifications for the pages through one shared notifier. A
 * call's JSON arguments pass through the readers into plain structs, then reach the body
 * registered under the command's name. Commands that touch the desktop go to the notifier; the
 * others answer a constant. The row table and install_bodies name the same commands, so a new
 * command needs an entry in both.
 */
#include "plugins/commands.hpp"

#include "commands/module.hpp"
#include "commands/road.hpp"
#include "shell/platform/notifications.hpp"

#include <memory>

namespace vantle::plugins {

// One entry of the list given to remove_active. It is declared ahead of the bodies because the
// reader specialization below needs the complete type.
struct ActiveNotification {
    uint32_t id;
};

} // namespace vantle::plugins

namespace vantle::commands {

// Only the title is required: {"title": "Done"} gives a notification without body or icon. TRY
// returns the first field error at once, so no half-filled notification gets out.
template <> struct Reader<shell::Notification> {
    static base::Result<shell::Notification> read(const Json& v) {
        if (!v.is_object())
            return std::unexpected(invalid_type(v, "struct NotificationOptions"));
        auto title = TRY(read_field<std::string>(v, "title"));
        auto body = TRY(read_optional_field<std::string>(v, "body"));
        auto icon = TRY(read_optional_field<std::string>(v, "icon"));
        return shell::Notification{std::move(title), std::move(body), std::move(icon)};
    }
};

// {"id", ...}: the members other than the id say nothing on this desktop.
template <> struct Reader<plugins::ActiveNotification> {
    static base::Result<plugins::ActiveNotification> read(const Json& v) {
        if (!v.is_object())
            return std::unexpected(invalid_type(v, "struct ActiveNotification"));
        return plugins::ActiveNotification{TRY(read_field<uint32_t>(v, "id"))};
    }
};

} // namespace vantle::commands

namespace vantle::plugins {

using commands::Call;
using commands::CommandSpec;
using commands::Kind;
using commands::WindowRule;
using Json = nlohmann::json;

namespace {

// The argument names here are the JSON keys a page sends. Only batch, notify and show are tasks;
// cancel, remove_active and get_active use the same notifier from calls of the Now kind, so it is
// reached from the pool and from outside it.
constexpr CommandSpec NOTIFICATION_ROWS[] = {
    // Showing waits for the notification service, so the calls that reach it run on the pool.
    {"batch", {{{"notifications", "NotificationOptions[]", false}}}, {}, Kind::Task, WindowRule::Any},
    {"cancel", {{{"notifications", "u32[]", false}}}, {}, Kind::Now, WindowRule::Any},
    {"check_permissions", {}, {}, Kind::Now, WindowRule::Any},
    {"create_channel", {}, {}, Kind::Now, WindowRule::Any},
    {"delete_channel", {}, {}, Kind::Now, WindowRule::Any},
    {"get_active", {}, {}, Kind::Now, WindowRule::Any},
    {"get_pending", {}, {}, Kind::Now, WindowRule::Any},
    {"is_permission_granted", {}, {}, Kind::Now, WindowRule::Any},
    {"list_channels", {}, {}, Kind::Now, WindowRule::Any},
    {"notify", {{{"options", "NotificationOptions", false}}}, {}, Kind::Task, WindowRule::Any},
    {"permission_state", {}, {}, Kind::Now, WindowRule::Any},
    {"register_action_types", {}, {}, Kind::Now, WindowRule::Any},
    {"register_listener", {}, {}, Kind::Now, WindowRule::Any},
    {"remove_active", {{{"notifications", "ActiveNotification[]", false}}}, {}, Kind::Now, WindowRule::Any},
    {"remove_listener", {}, {}, Kind::Now, WindowRule::Any},
    {"request_permission", {}, {}, Kind::Now, WindowRule::Any},
    {"show", {{{"options", "NotificationOptions", false}}}, {}, Kind::Task, WindowRule::Any},
};

// Shows `notes` one after another; the first failure ends the call.
base::Result<void> show_all(shell::Notifier& notifier, const std::vector<shell::Notification>& notes) {
    // If the second of three notes fails, the first has already been shown, the third is not tried
    // and the caller gets the second's error. An empty list succeeds without reaching the
    // notifier.
    for (const auto& note : notes)
        (void)TRY(notifier.notify(note));
    return {};
}

// The bodies that need the notifier each capture their own copy of the shared pointer, which keeps
// it alive after this function returns.
void install_bodies(commands::Dispatcher& d, std::shared_ptr<shell::Notifier> notifier) {
    for (const char* name : {"notify", "show"})
        commands::add(d, name, [notifier](Call&, shell::Notification options) {
            return show_all(*notifier, {std::move(options)});
        });
    commands::add(d, "batch", [notifier](Call&, std::vector<shell::Notification> notifications) {
        return show_all(*notifier, notifications);
    });

    // The return type is spelled out because a bare {} gives a lambda nothing to deduce from. No
    // outcome of a close is looked at, so an empty list succeeds as well.
    commands::add(d, "cancel", [notifier](Call&, std::vector<uint32_t> notifications) -> base::Result<void> {
        for (uint32_t id : notifications)
            notifier->close(id);
        return {};
    });
    // Does the work of cancel with the ids wrapped in objects: [{"id": 7}] closes the same
    // notification as cancel's [7].
    commands::add(d, "remove_active",
                  [notifier](Call&, std::vector<ActiveNotification> notifications) -> base::Result<void> {
                      for (const auto& note : notifications)
                          notifier->close(note.id);
                      return {};
                  });
    // Builds the list from the notifier's own record of active notes. A note without a body still
    // carries the key, as in {"id": 4, "title": "Done", "body": null}; the icon is left out.
    commands::add(d, "get_active", [notifier](Call&) {
        Json list = Json::array();
        for (const auto& [id, note] : notifier->active())
            list.push_back(
                {{"id", id}, {"title", note.title}, {"body", note.body ? Json(*note.body) : Json()}});
        return list;
    });

    // This one answers a boolean, while the three permission commands after it answer the string
    // "granted".
    commands::add(d, "is_permission_granted", [](Call&) { return true; });
    for (const char* name : {"request_permission", "permission_state", "check_permissions"})
        commands::add(d, name, [](Call&) { return Json("granted"); });
    // An empty array, not null, so a page can loop over the answer.
    for (const char* name : {"get_pending", "list_channels"})
        commands::add(d, name, [](Call&) { return Json::array(); });
    for (const char* name : {"create_channel", "delete_channel", "register_action_types", "register_listener",
                             "remove_listener"})
        commands::add(d, name, [](Call&) { return Json(); });
}

} // namespace

// The notifier is made once, when the capture is initialised; copies of the lambda share it, so
// ids given out by one command mean the same to the others.
void install_notification(shell::PluginRegistry& registry, commands::Services& services) {
    commands::add_module(registry, services,
                         {"notification", NOTIFICATION_ROWS,
                          [notifier = std::make_shared<shell::Notifier>()](commands::Dispatcher& d) {
                              install_bodies(d, notifier);
                          }});
}

} // namespace vantle::plugins
