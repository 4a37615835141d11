/*
 * Reads a base directory from its JSON name by searching one fixed table. A value that is not a
 * string and a string that is not in the table fail with different errors, the second one built
 * with the accepted names.
 */
#include "commands/base_directory.hpp"

#include "commands/road.hpp"

#include <array>
#include <fmt/format.h>
#include <memory>
#include <string>

namespace vantle::commands {

namespace {

constexpr std::array<std::pair<std::string_view, shell::BaseDirectory>, 12> BASE_FOLDERS = {{
    {"home", shell::BaseDirectory::Home},
    {"appLocalData", shell::BaseDirectory::AppLocalData},
    {"localData", shell::BaseDirectory::LocalData},
    {"data", shell::BaseDirectory::Data},
    {"document", shell::BaseDirectory::Document},
    {"runtime", shell::BaseDirectory::Runtime},
    {"cache", shell::BaseDirectory::Cache},
    {"config", shell::BaseDirectory::Config},
    {"temp", shell::BaseDirectory::Temp},
    {"download", shell::BaseDirectory::Download},
    {"desktop", shell::BaseDirectory::Desktop},
    {"picture", shell::BaseDirectory::Picture},
}};

} // namespace

base::Result<shell::BaseDirectory> Reader<shell::BaseDirectory>::read(const Json& v) {
    if (!v.is_string())
        return std::unexpected(invalid_type(v, "enum BaseDirectory"));
    const auto& tag = v.get_ref<const std::string&>();
    // Names are gathered as the search passes them, so after a miss the list holds the whole table
    // in its order. The comparison is exact: "appLocalData" matches and "applocaldata" does not.
    std::vector<std::string_view> names;
    for (const auto& [name, folder] : BASE_FOLDERS) {
        if (name == tag)
            return folder;
        names.push_back(name);
    }
    return std::unexpected(unknown_variant(tag, names));
}

} // namespace vantle::commands
