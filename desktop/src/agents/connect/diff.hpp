#pragma once
// The preview's line diff between a configuration file's text and the text that would replace
// it. Both are masked before they are compared, so no secret of the user's reaches the editor;
// unchanged stretches longer than the context are folded into counted gaps.

#include "agents/connect/config.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::agents::connect::diff {

struct ConfigDiffLine {
    enum class Kind { Same, Add, Remove, Gap };
    Kind kind;
    std::string text;   // Same, Add, Remove: the masked line without its line ending
    uint64_t count = 0; // Gap: the unchanged lines left out
    bool operator==(const ConfigDiffLine&) const = default;
};

struct ConfigDiff {
    std::vector<ConfigDiffLine> diff;
    // A current text exists and equals the new text byte for byte (before masking).
    bool unchanged = false;
};

struct LineDiff {
    ConfigDiff diff;
    // The larger of the two texts' masked-value counts.
    uint64_t masked = 0;
};

// Unchanged lines kept beside a change.
inline constexpr size_t context_lines = 3;
// The alignment table never holds more cells than this; a larger middle shows as all removed,
// then all added.
inline constexpr uint64_t table_cell_limit = 4'000'000;

// Nothing when either text cannot be masked in `format`.
std::optional<LineDiff> line_diff(ConfigFormat format, std::optional<std::string_view> current,
                                  std::string_view next);

// {"diff":[{"kind":"same","text":…}|{"kind":"gap","count":N}…],"unchanged":B}
nlohmann::ordered_json to_json(const ConfigDiff& diff);

} // namespace vantle::agents::connect::diff
