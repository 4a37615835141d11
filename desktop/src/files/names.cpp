#include "files/names.hpp"

#include "base/text.hpp"

#include <string>

namespace vantle::files {

namespace fs = std::filesystem;

namespace {

constexpr size_t max_name_characters = 200;

bool forbidden_character(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        return true;
    return std::u32string_view(U"/\\:<>\"|?*").find(c) != std::u32string_view::npos;
}

bool is_plain(std::string_view name) {
    if (name.empty() || !base::text::is_valid_utf8(name))
        return false;
    const std::u32string chars = base::text::to_u32(name);
    if (chars.size() > max_name_characters)
        return false;
    if (chars.front() == U'.' || chars.front() == U' ' || chars.back() == U'.' || chars.back() == U' ')
        return false;
    for (char32_t c : chars)
        if (forbidden_character(c))
            return false;
    return true;
}

// The text after the last "." of the last component, unless that "." starts the component.
std::optional<std::string> extension_of(const std::string& last_component) {
    if (last_component == "..")
        return std::nullopt;
    size_t dot = last_component.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return std::nullopt;
    return last_component.substr(dot + 1);
}

} // namespace

std::optional<fs::path> check_plain_file_name(const fs::path& base, std::string_view name) {
    if (!is_plain(name))
        return std::nullopt;
    // "a/b/" names the same file as "a/b": drop trailing separators, keeping a lone root.
    std::string text = base.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    const fs::path file(text);
    if (file.empty() || file.relative_path().empty())
        return std::nullopt; // empty, or the root alone: no containing folder
    std::string file_name(name);
    if (auto extension = extension_of(file.filename().string()))
        file_name += "." + *extension;
    return file.parent_path() / file_name;
}

} // namespace vantle::files
