#include "plugins/commands/notification.hpp"

#include "commands/road.hpp"
#include "plugins/commands/module.hpp"
#include "shell/notifications.hpp"

#include <memory>

namespace vantle::plugins {

struct ActiveNotification {
    uint32_t id;
};

} // namespace vantle::plugins

namespace vantle::commands {

template <> struct Reader<shell::Notification> {
    static base::Result<shell::Notification, Reason> read(const Json& v) {
        if (!v.is_object())
            return std::unexpected(invalid_type(v, "struct NotificationOptions"));
        auto title = read_field<std::string>(v, "title");
        if (!title)
            return std::unexpected(title.error());
        auto body = read_optional_field<std::string>(v, "body");
        if (!body)
            return std::unexpected(body.error());
        auto icon = read_optional_field<std::string>(v, "icon");
        if (!icon)
            return std::unexpected(icon.error());
        return shell::Notification{std::move(*title), std::move(*body), std::move(*icon)};
    }
};

// {"id", ...}: the members other than the id say nothing on this desktop.
template <> struct Reader<plugins::ActiveNotification> {
    static base::Result<plugins::ActiveNotification, Reason> read(const Json& v) {
        if (!v.is_object())
            return std::unexpected(invalid_type(v, "struct ActiveNotification"));
        auto id = read_field<uint32_t>(v, "id");
        if (!id)
            return std::unexpected(id.error());
        return plugins::ActiveNotification{*id};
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

constexpr CommandSpec row(std::string_view name, Kind kind = Kind::Now) {
    return {name, {}, {}, kind, WindowRule::Any};
}

const CommandSpec NOTIFICATION_ROWS[] = {
    // Showing waits for the notification service, so the calls that reach it run on the pool.
    {"batch", {{{"notifications", "NotificationOptions[]"}}}, {}, Kind::Task, WindowRule::Any},
    {"cancel", {{{"notifications", "u32[]"}}}, {}, Kind::Now, WindowRule::Any},
    row("check_permissions"),
    row("create_channel"),
    row("delete_channel"),
    row("get_active"),
    row("get_pending"),
    row("is_permission_granted"),
    row("list_channels"),
    {"notify", {{{"options", "NotificationOptions"}}}, {}, Kind::Task, WindowRule::Any},
    row("permission_state"),
    row("register_action_types"),
    row("register_listener"),
    {"remove_active", {{{"notifications", "ActiveNotification[]"}}}, {}, Kind::Now, WindowRule::Any},
    row("remove_listener"),
    row("request_permission"),
    {"show", {{{"options", "NotificationOptions"}}}, {}, Kind::Task, WindowRule::Any},
};

// Shows `notes` one after another; the first failure ends the call.
void show_all(shell::Notifier& notifier, const std::vector<shell::Notification>& notes,
              shell::Responder& reply) {
    for (const auto& note : notes)
        if (auto id = notifier.notify(note); !id)
            return reply.error_text(id.error().message);
    reply.json(nullptr);
}

void install_bodies(commands::Dispatcher& d, std::shared_ptr<shell::Notifier> notifier) {
    for (const char* name : {"notify", "show"})
        commands::add(d, name, [notifier](Call& call, shell::Notification options) {
            show_all(*notifier, {std::move(options)}, call.reply());
        });
    commands::add(d, "batch", [notifier](Call& call, std::vector<shell::Notification> notifications) {
        show_all(*notifier, notifications, call.reply());
    });

    commands::add(d, "cancel", [notifier](Call& call, std::vector<uint32_t> notifications) {
        for (uint32_t id : notifications)
            notifier->close(id);
        call.reply().json(nullptr);
    });
    commands::add(d, "remove_active", [notifier](Call& call, std::vector<ActiveNotification> notifications) {
        for (const auto& note : notifications)
            notifier->close(note.id);
        call.reply().json(nullptr);
    });
    commands::add(d, "get_active", [notifier](Call& call) {
        Json list = Json::array();
        for (const auto& [id, note] : notifier->active())
            list.push_back(
                {{"id", id}, {"title", note.title}, {"body", note.body ? Json(*note.body) : Json()}});
        call.reply().json(list);
    });

    commands::add(d, "is_permission_granted", [](Call& call) { call.reply().json(true); });
    for (const char* name : {"request_permission", "permission_state", "check_permissions"})
        commands::add(d, name, [](Call& call) { call.reply().json("granted"); });
    for (const char* name : {"get_pending", "list_channels"})
        commands::add(d, name, [](Call& call) { call.reply().json(Json::array()); });
    for (const char* name : {"create_channel", "delete_channel", "register_action_types", "register_listener",
                             "remove_listener"})
        commands::add(d, name, [](Call& call) { call.reply().json(nullptr); });
}

} // namespace

void install_notification(shell::PluginRegistry& registry, commands::Services& services) {
    auto dispatcher = std::make_shared<commands::Dispatcher>(
        services, std::span<const CommandSpec>(std::begin(NOTIFICATION_ROWS), std::end(NOTIFICATION_ROWS)));
    install_bodies(*dispatcher, std::make_shared<shell::Notifier>());
    registry.add_plugin("notification", module_handler(dispatcher));
}

} // namespace vantle::plugins
