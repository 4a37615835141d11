/*
 * Turns a page's dialog options into the shell's file chooser and message box options, shows the
 * dialog and answers from its closing callback. The Reader specializations do the checking while
 * the arguments are decoded, so a malformed option is refused before a window appears. The `open`
 * and `save` bodies meet in choose, which fixes how the chosen paths are granted and whether the
 * page gets one path or a list. That grant comes before the answer, because the page may use a
 * path as soon as it has it.
 */
#include "plugins/commands.hpp"

#include "commands/module.hpp"
#include "commands/road.hpp"
#include "shell/files/dialogs.hpp"
#include "shell/files/file_scope.hpp"

#include <memory>

namespace vantle::plugins {

// Wraps the shell's options in a type of its own because the Reader is chosen by type: `open` and
// `save` fill the same shell struct but accept different members. `recursive` stays outside that
// struct, as it affects only the later grant and not the chooser.
struct OpenRequest {
    shell::FileDialogOptions dialog;
    bool recursive = false;
};

struct SaveRequest {
    shell::FileDialogOptions dialog;
};

struct MessageKind {
    shell::MessageDialogOptions::Kind kind;
};

struct MessageButtons {
    // The labels are never empty when they come from the Reader, and `dismissed` is then a copy of
    // the last one.
    std::vector<std::string> labels;
    std::string dismissed;
};

} // namespace vantle::plugins

namespace vantle::commands {

template <> struct Reader<shell::FileFilter> {
    static base::Result<shell::FileFilter> read(const Json& v) {
        if (!v.is_object())
            return std::unexpected(invalid_type(v, "struct DialogFilter"));
        shell::FileFilter filter;
        filter.name = TRY(read_field<std::string>(v, "name"));
        auto extensions = TRY(read_field<std::vector<std::string>>(v, "extensions"));
        // A filter that admits nothing is a mistake of the caller, not an empty chooser.
        if (extensions.empty())
            return std::unexpected(invalid_length(0, "at least one extension"));
        for (auto& extension : extensions) {
            // One leading dot is dropped, so ".png" and "png" give the same filter and ".tar.gz"
            // becomes "tar.gz".
            if (extension.starts_with("."))
                extension.erase(0, 1);
            filter.extensions.push_back(std::move(extension));
        }
        return filter;
    }
};

namespace {

// The members `open` and `save` share.
base::Result<shell::FileDialogOptions> read_common(const Json& v, std::string_view type) {
    // The caller passes the type name only for this error text; it does not change which members
    // are read. Members not read here, such as a `recursive` given to `save`, are ignored rather
    // than refused.
    if (!v.is_object())
        return std::unexpected(invalid_type(v, fmt::format("struct {}", type)));
    shell::FileDialogOptions options;
    options.title = TRY(read_optional_field<std::string>(v, "title")).value_or("");
    options.default_path = TRY(read_optional_field<std::string>(v, "defaultPath"));
    options.filters = TRY(read_optional_field<std::vector<shell::FileFilter>>(v, "filters"))
                          .value_or(std::vector<shell::FileFilter>{});
    return options;
}

// A missing flag reads as false, while one of the wrong type fails the call.
base::Result<bool> read_flag(const Json& v, std::string_view name) {
    return TRY(read_optional_field<bool>(v, name)).value_or(false);
}

} // namespace

template <> struct Reader<plugins::OpenRequest> {
    static base::Result<plugins::OpenRequest> read(const Json& v) {
        plugins::OpenRequest request{TRY(read_common(v, "OpenDialogOptions"))};
        // Pairs each JSON member with the place it is stored, so one loop reads all three flags.
        // The pointers lead into `request`, which has to be complete before the loop and stay in
        // place until it ends. The mode is left at the shell type's default.
        for (auto [name, target] : {std::pair{"multiple", &request.dialog.multiple},
                                    std::pair{"directory", &request.dialog.directory},
                                    std::pair{"recursive", &request.recursive}}) {
            *target = TRY(read_flag(v, name));
        }
        return request;
    }
};

template <> struct Reader<plugins::SaveRequest> {
    static base::Result<plugins::SaveRequest> read(const Json& v) {
        shell::FileDialogOptions common = TRY(read_common(v, "SaveDialogOptions"));
        common.mode = shell::FileDialogOptions::Mode::save;
        return plugins::SaveRequest{std::move(common)};
    }
};

template <> struct Reader<plugins::MessageKind> {
    static base::Result<plugins::MessageKind> read(const Json& v) {
        using Kind = shell::MessageDialogOptions::Kind;
        if (!v.is_string())
            return std::unexpected(invalid_type(v, "enum MessageDialogKind"));
        // The comparison is exact and case-sensitive: "Info" is refused, and the error lists the
        // accepted names.
        const auto& tag = v.get_ref<const std::string&>();
        if (tag == "info")
            return plugins::MessageKind{Kind::info};
        if (tag == "warning")
            return plugins::MessageKind{Kind::warning};
        if (tag == "error")
            return plugins::MessageKind{Kind::error};
        return std::unexpected(unknown_variant(tag, {"info", "warning", "error"}));
    }
};

// A preset ("Ok", "OkCancel", "YesNo", "YesNoCancel"), the caller's own labels for one of them
// ({"OkCustom": "ok"}, {"OkCancelCustom": ["ok", "cancel"]}, {"YesNoCancelCustom": [...]}), or a
// plain list of labels. A box closed without a button answers its last label.
template <> struct Reader<plugins::MessageButtons> {
    static base::Result<plugins::MessageButtons> read(const Json& v) {
        // Every accepted form ends here, so the rule against an empty list and the choice of the
        // last label hold for all of them. For "YesNo" the labels are Yes and No, and closing the
        // box answers "No". The last label is copied before the list is moved.
        auto from = [](std::vector<std::string> labels) -> base::Result<plugins::MessageButtons> {
            if (labels.empty())
                return std::unexpected(invalid_length(0, "at least one button"));
            std::string last = labels.back();
            return plugins::MessageButtons{std::move(labels), std::move(last)};
        };
        if (v.is_string()) {
            const auto& tag = v.get_ref<const std::string&>();
            if (tag == "Ok")
                return from({"Ok"});
            if (tag == "OkCancel")
                return from({"Ok", "Cancel"});
            if (tag == "YesNo")
                return from({"Yes", "No"});
            if (tag == "YesNoCancel")
                return from({"Yes", "No", "Cancel"});
            return std::unexpected(unknown_variant(tag, {"Ok", "OkCancel", "YesNo", "YesNoCancel"}));
        }
        if (v.is_array()) {
            return from(TRY(Reader<std::vector<std::string>>::read(v)));
        }
        if (v.is_object() && v.size() == 1) {
            const auto& [tag, value] = *v.items().begin();
            const std::pair<std::string_view, size_t> custom[] = {
                {"OkCustom", 1}, {"OkCancelCustom", 2}, {"YesNoCustom", 2}, {"YesNoCancelCustom", 3}};
            for (const auto& [name, count] : custom) {
                if (tag != name)
                    continue;
                std::vector<std::string> labels;
                // Only the one-label form may be a bare string: "OkCustom" takes "Go" as well as
                // ["Go"]. The others need a list of exactly their count, so "OkCancelCustom" with
                // three labels fails with the length 3 and the expected "2 labels".
                if (count == 1 && value.is_string()) {
                    labels.push_back(value.get<std::string>());
                } else {
                    labels = TRY(Reader<std::vector<std::string>>::read(value));
                    if (labels.size() != count)
                        return std::unexpected(
                            invalid_length(labels.size(), fmt::format("{} labels", count)));
                }
                return from(std::move(labels));
            }
            return std::unexpected(
                unknown_variant(tag, {"OkCustom", "OkCancelCustom", "YesNoCustom", "YesNoCancelCustom"}));
        }
        return std::unexpected(invalid_type(v, "enum MessageDialogButtons"));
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

// These rows are Kind::Now although a dialog can stay open for long: the body only shows it and
// returns Later, so the call does not wait inside the body.
constexpr CommandSpec DIALOG_ROWS[] = {
    {"open", {{{"options", "OpenDialogOptions", true}}}, {}, Kind::Now, WindowRule::Any},
    {"save", {{{"options", "SaveDialogOptions", true}}}, {}, Kind::Now, WindowRule::Any},
    {"message",
     {{{"message", "string", false},
       {"title", "string", true},
       {"kind", "MessageDialogKind", true},
       {"buttons", "MessageDialogButtons", true}}},
     {},
     Kind::Now,
     WindowRule::Any},
};

// Adds every chosen path to the file-access scope; the first refusal is the call's failure.
base::Result<void> grant(commands::Services& services, const std::vector<std::string>& paths, bool directory,
                         bool recursive) {
    auto* scope = services.state.try_get<shell::FileScope>();
    if (!scope)
        return base::fail("The file-access scope is not available.");
    // Paths are added one by one and nothing is taken back: if the third of four is refused, the
    // first two stay in the scope, the fourth is not tried and the page gets the failure.
    for (const auto& path : paths) {
        auto added =
            directory ? scope->allow_directory(path, recursive ? shell::Recursive::yes : shell::Recursive::no)
                      : scope->allow_file(path);
        if (!added)
            return added;
    }
    return {};
}

// The module's windows, or the failure where the application has none.
base::Result<shell::WindowControl*> present(shell::WindowControl* windows) {
    // The commands are registered even without windows, so the absence is reported here, with the
    // text a call to a missing plugin would get.
    if (!windows)
        return base::fail(commands::missing_plugin_text("dialog"));
    return windows;
}

// Shows the chooser; the call is answered when it closes: null when nothing was chosen, else
// the path (or the list of paths) once every one is in the file-access scope.
commands::Later choose(Call& call, shell::WindowControl* windows, const shell::FileDialogOptions& options,
                       bool recursive) {
    // The callback runs after this function has returned, when `call` may be gone. It therefore
    // takes a copy of the reply and a pointer to the services, which must outlive an open dialog.
    commands::Services* services = &call.services;
    shell::Responder reply = call.reply();
    // Both flags count only for an open chooser. A save therefore grants its path as a file and
    // answers a single path, whatever the options hold.
    const bool directory = options.mode == shell::FileDialogOptions::Mode::open && options.directory;
    const bool many = options.mode == shell::FileDialogOptions::Mode::open && options.multiple;
    shell::show_file_dialog(windows, call.label(), options,
                            [services, reply, directory, recursive,
                             many](std::optional<std::vector<std::string>> chosen) mutable {
                                commands::answer(reply, [&]() -> base::Result<Json> {
                                    if (!chosen)
                                        return Json();
                                    // A failed grant leaves the lambda here, so the page gets the
                                    // error and not the paths.
                                    TRY(grant(*services, *chosen, directory, recursive));
                                    // The shape follows what was asked for, not how many were
                                    // chosen: with `multiple`, one chosen file still comes back as
                                    // a list of one. Without it, front() relies on the chooser
                                    // passing at least one path whenever it passes a list.
                                    return many ? Json(*chosen) : Json(chosen->front());
                                }());
                            });
    return {};
}

void install_bodies(commands::Dispatcher& d, shell::WindowControl* windows) {
    commands::add(d, "open",
                  [windows](Call& call, std::optional<OpenRequest> request) -> base::Result<commands::Later> {
                      auto* shown = TRY(present(windows));
                      OpenRequest open = request.value_or(OpenRequest{});
                      return choose(call, shown, open.dialog, open.recursive);
                  });
    commands::add(d, "save",
                  [windows](Call& call, std::optional<SaveRequest> request) -> base::Result<commands::Later> {
                      auto* shown = TRY(present(windows));
                      SaveRequest save = request.value_or(SaveRequest{});
                      // Needed although the Reader sets the same mode: a call without options
                      // never goes through the Reader, and the default SaveRequest would keep the
                      // shell type's own default mode.
                      save.dialog.mode = shell::FileDialogOptions::Mode::save;
                      return choose(call, shown, save.dialog, false);
                  });
    commands::add(d, "message",
                  [windows](Call& call, std::string message, std::optional<std::string> title,
                            std::optional<MessageKind> kind,
                            std::optional<MessageButtons> buttons) -> base::Result<commands::Later> {
                      auto* shown = TRY(present(windows));
                      shell::MessageDialogOptions options;
                      options.message = std::move(message);
                      options.title = title.value_or("");
                      options.kind = kind ? kind->kind : shell::MessageDialogOptions::Kind::info;
                      // Without buttons the box shows a single "Ok", and closing it any other way
                      // also answers "Ok".
                      MessageButtons chosen = buttons.value_or(MessageButtons{{"Ok"}, "Ok"});
                      options.buttons = std::move(chosen.labels);
                      options.dismissed = std::move(chosen.dismissed);
                      shell::Responder reply = call.reply();
                      // The page receives the text of a label, not its position, so custom labels
                      // come back exactly as the page wrote them.
                      shell::show_message_dialog(
                          shown, call.label(), options,
                          [reply](std::string label) mutable { commands::answer(reply, std::move(label)); });
                      return commands::Later{};
                  });
}

} // namespace

void install_dialog(shell::PluginRegistry& registry, commands::Services& services) {
    // The window control is fetched once, at this point, and the closure keeps that pointer. It
    // has to be in the registry before this call and stay alive as long as the commands can run.
    commands::add_module(
        registry, services,
        {"dialog", DIALOG_ROWS,
         [windows = registry.window_control()](commands::Dispatcher& d) { install_bodies(d, windows); }});
}

} // namespace vantle::plugins
