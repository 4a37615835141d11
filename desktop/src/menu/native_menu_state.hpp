#pragma once
// What the editor has told the native menu: the bar is built from the definition shaped by this.
// Ids and words compare as exact bytes. The live bar is not part of it: it belongs to the
// window "main" and is reached through the window each time.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vantle::menu {

struct NativeMenuState {
    std::vector<std::string> recent_paths;  // in the editor's order, duplicates kept
    std::vector<std::string> feature_words; // enabled feature words
    std::set<std::string> disabled_ids;
    std::map<std::string, bool> check_states;
    std::map<std::string, std::string> label_overrides;
    // An absent value: no accelerator for that id.
    std::map<std::string, std::optional<std::string>> accelerator_overrides;
};

} // namespace vantle::menu
