#pragma once
// The window rules of the editor's commands: which calling web view a command accepts, and the
// sentence that refuses every other caller. The road applies a command's rule after it has
// decoded all of its arguments, so that a bad argument is answered with its decode error
// whatever the window.

#include "shell/channel/command.hpp"

#include <optional>
#include <string_view>

namespace vantle::commands {
struct DesktopCapabilities;
}

namespace vantle::commands {

struct Services;

enum class WindowRule {
    Any,
    MainGit,       // the git_ commands
    MainDocuments, // document files, clipboard images, document assets
    MainAndHost,   // hosted programs: the hostProcesses capability, then the editor window
    MainAnswers,   // permission answers from the editor
    Permission,    // the permission window only
    MainNearby,
    MainUpdateWindow,
    MainInterfaceScale,
    MainMenuBar,
    MainColours,
    Update, // the selfUpdate capability; any window
};

inline constexpr std::string_view MAIN_LABEL = "main";
inline constexpr std::string_view PERMISSION_LABEL = "permission";

// The refusal for a call from `label` under `rule`, or nothing when the call may go on. The
// capability sentence comes before the window sentence.
std::optional<std::string_view> check_window(std::string_view label, WindowRule rule,
                                             const commands::DesktopCapabilities& caps);

// The same for a request, with the capabilities managed in `services`.
std::optional<std::string_view> check_window(const shell::CommandRequest& request, WindowRule rule,
                                             const Services& services);

// For the rules that check no capability (every rule but MainAndHost and Update).
std::optional<std::string_view> check_window(const shell::CommandRequest& request, WindowRule rule);

} // namespace vantle::commands
