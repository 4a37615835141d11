/*
 * Decides whether a calling web view may run a command: an empty result lets the call go on, a
 * sentence refuses it. Both request overloads end in the label overload, which holds every rule in
 * one switch. One takes the capabilities from the managed state; the other passes default ones and
 * so accepts only rules that do not read them. The sentences are string literals, so a returned
 * view stays valid after the call.
 */
#include "commands/window_rule.hpp"

#include "base/panic.hpp"
#include "commands/capabilities.hpp"
#include "commands/dispatcher.hpp"

namespace vantle::commands {

namespace {

// The sentences are the editor's: four have no full stop and one begins in lower case.
std::optional<std::string_view> main_only(std::string_view label, std::string_view sentence) {
    // The comparison is exact and case-sensitive: "main" passes, while "Main" or "main-2" gets the
    // sentence.
    if (label == MAIN_LABEL)
        return std::nullopt;
    return sentence;
}

bool needs_capabilities(WindowRule rule) {
    // Keep this in step with the cases of check_window that read caps. A capability rule left out
    // here would be judged on default capabilities instead of panicking.
    return rule == WindowRule::MainAndHost || rule == WindowRule::Update;
}

} // namespace

std::optional<std::string_view> check_window(std::string_view label, WindowRule rule,
                                             const commands::DesktopCapabilities& caps) {
    switch (rule) {
    case WindowRule::Any:
        return std::nullopt;
    case WindowRule::MainGit:
        return main_only(label, "Only the editor reaches git folders.");
    case WindowRule::MainDocuments:
        return main_only(label, "Only the editor reaches documents.");
    case WindowRule::MainAndHost:
        // Tested before the label, so with host_processes off even "main" is refused.
        if (!caps.host_processes)
            return "This package of Vantle does not start other programs.";
        return main_only(label, "Only the editor starts programs.");
    case WindowRule::MainAnswers:
        return main_only(label, "Only the editor answers agents.");
    case WindowRule::Permission:
        if (label == PERMISSION_LABEL)
            return std::nullopt;
        return "Only the permission window answers agents.";
    case WindowRule::MainNearby:
        return main_only(label, "Only the editor finds people nearby.");
    case WindowRule::MainUpdateWindow:
        return main_only(label, "Only the editor opens the Software Update window.");
    case WindowRule::MainInterfaceScale:
        return main_only(label, "Only the editor window has an interface scale");
    case WindowRule::MainMenuBar:
        return main_only(label, "Only the editor sets its menu bar");
    case WindowRule::MainColours:
        return main_only(label, "only the editor picks colours from the screen");
    case WindowRule::Update:
        if (!caps.self_update)
            return "This build does not update itself";
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string_view> check_window(const shell::CommandRequest& request, WindowRule rule,
                                             const Services& services) {
    // Without the capabilities (a registry built by hand) both count as off.
    const auto* caps = services.state.try_get<commands::DesktopCapabilities>();
    // With no capabilities managed, MainAndHost and Update are refused for every label; the other
    // rules answer as usual.
    return check_window(request.label(), rule,
                        caps ? *caps
                             : commands::DesktopCapabilities{.self_update = false, .host_processes = false});
}

std::optional<std::string_view> check_window(const shell::CommandRequest& request, WindowRule rule) {
    if (needs_capabilities(rule))
        base::panic("this window rule checks a capability: pass the services");
    // These default capabilities are never read, because the rules that read them have panicked
    // above.
    return check_window(request.label(), rule, commands::DesktopCapabilities{});
}

} // namespace vantle::commands
