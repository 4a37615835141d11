/*
 * Finds the skills folders of a project, lists the skills in one of them with their SKILL.md text
 * and further files, and reads single files of a skill. A folder found by the walk can be passed
 * on to the listing, and a listed skill's path and file names to the single read. Both listing and
 * single read demand the folder shape that is_skills_root tests, and both resolve links before
 * checking that a file lies under the real skill folder. No state is kept, so each call repeats
 * its checks.
 */
#include "agents/skills/skills.hpp"

#include "base/environment.hpp"
#include "base/files.hpp"
#include "base/path.hpp"
#include "base/read_file.hpp"
#include "base/text.hpp"
#include "base/unique_handle.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace vantle::agents::skills {

namespace {

constexpr std::array<std::string_view, 4> agent_folders = {".agents", ".claude", ".codex", ".cursor"};
constexpr size_t max_files = 200;
// The skill folder itself is depth 0, so files in "a/b/c" are still listed while those in
// "a/b/c/d" are not.
constexpr int max_depth = 3;

std::string join(const std::string& folder, std::string_view name) {
    if (folder.empty() || folder.ends_with('/'))
        return folder + std::string(name);
    return folder + "/" + std::string(name);
}

// Resolves links and ".." through the disk, so it also fails when the path does not exist.
// realpath allocates the result, which is why it is released with free.
std::optional<std::string> canonical(const std::string& path) {
    base::UniquePtr<char, ::free> resolved(::realpath(path.c_str(), nullptr));
    if (!resolved)
        return std::nullopt;
    return std::string(resolved.get());
}

// `inner` lies at or below `outer`, component by component.
bool lies_inside(const std::string& inner, const std::string& outer) {
    // Comparing parts instead of text keeps "/s/foo-bar" from counting as inside "/s/foo". Both
    // paths must already be canonical, because ".." is compared here like any other name.
    auto i = base::path::components(inner);
    auto o = base::path::components(outer);
    return i.size() >= o.size() && std::equal(o.begin(), o.end(), i.begin());
}

bool hidden_or_modules(std::string_view name) {
    return name.starts_with('.') || name == "node_modules";
}

// The names of a folder's entries, or nothing when it cannot be listed.
std::optional<std::vector<std::string>> entry_names(const std::string& folder) {
    auto entries = base::files::list_folder(folder);
    if (!entries)
        return std::nullopt;
    std::vector<std::string> names;
    names.reserve(entries->size());
    for (auto& entry : *entries)
        names.push_back(std::move(entry.name));
    return names;
}

// The text of a path with its last component dropped; nothing for "/" or a single name.
std::optional<std::string> parent_text(const std::string& path) {
    auto parts = base::path::components(path);
    if (parts.size() <= 1)
        return std::nullopt;
    std::string parent;
    for (size_t i = 0; i + 1 < parts.size(); ++i)
        parent = parts[i] == "/" ? std::string("/") : join(parent, parts[i]);
    return parent;
}

bool is_folder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Appends the regular files below `folder` to `out`, as paths relative to the skill. `base` stays
// the real skill folder throughout the recursion, while `prefix` grows by the names as listed, so
// a linked file appears under its link's name. Entries that cannot be resolved or read are passed
// over. The depth limit also ends the descent when folder links form a loop.
void list_skill_files(const std::string& base, const std::string& folder, const std::string& prefix,
                      int depth, std::vector<std::string>& out) {
    auto names = entry_names(folder);
    if (!names)
        return;
    // Sorting before the cap applies makes the choice of kept files independent of the order in
    // which the disk lists them.
    std::sort(names->begin(), names->end());
    for (const std::string& name : *names) {
        // `out` is shared by all levels, so the cap counts the files of the whole skill, not those
        // of one folder.
        if (out.size() >= max_files)
            return;
        // Only the top SKILL.md is left out, since its text is delivered separately; one in a
        // subfolder is listed like any other file.
        if (!base::text::is_valid_utf8(name) || hidden_or_modules(name) || (depth == 0 && name == "SKILL.md"))
            continue;
        std::string rel = prefix.empty() ? name : prefix + "/" + name;
        auto resolved = canonical(join(folder, name));
        if (!resolved || !lies_inside(*resolved, base))
            continue;
        struct stat st;
        if (::stat(resolved->c_str(), &st) != 0)
            continue;
        if (S_ISREG(st.st_mode))
            out.push_back(rel);
        else if (S_ISDIR(st.st_mode) && depth < max_depth)
            list_skill_files(base, *resolved, rel, depth + 1, out);
    }
}

// `path` matters only for OutsideSkill and `cap` only for FileTooLarge, where 65536 would read as
// "64 KB" and a remainder is dropped.
std::string skill_sentence(SkillError kind, std::string_view path, size_t cap) {
    using Kind = SkillError;
    switch (kind) {
    case Kind::Unreadable:
        return "The file cannot be read.";
    case Kind::NotAFile:
        return "The path is not a file.";
    case Kind::FileTooLarge:
        return "The file is larger than " + std::to_string(cap / 1024) + " KB.";
    case Kind::NotText:
        return "The file is not text.";
    case Kind::OutsideSkill:
        return "\"" + std::string(path) + "\" is not a file in the skill.";
    case Kind::NotASkill:
        return "The folder is not a skill.";
    case Kind::ProjectLookupFailed:
        return "Could not look for skills folders.";
    case Kind::FolderListFailed:
        return "Could not read the skills folder.";
    case Kind::FileReadFailed:
        return "Could not read the skill file.";
    }
    return "The file cannot be read.";
}

} // namespace

base::Error skill_error(SkillError kind, std::string_view path, size_t cap) {
    return base::Error::of(kind, skill_sentence(kind, path, cap));
}

// Looks at the last two parts of the text and not at the disk: "/p/.claude/skills" passes,
// "/p/skills" does not.
bool is_skills_root(const std::string& path) {
    auto parts = base::path::components(path);
    if (parts.size() < 2 || parts.back() != "skills")
        return false;
    return std::find(agent_folders.begin(), agent_folders.end(), parts[parts.size() - 2]) !=
           agent_folders.end();
}

base::Result<std::string> read_capped_file(const std::string& path, size_t cap) {
    using Kind = SkillError;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return std::unexpected(skill_error(Kind::Unreadable));
    if (!S_ISREG(st.st_mode))
        return std::unexpected(skill_error(Kind::NotAFile));
    // A file of exactly `cap` bytes passes. This size is only a first answer: the file can grow
    // before it is read, so the reader gets the same limit and its errors are mapped again below.
    if (static_cast<uint64_t>(st.st_size) > cap)
        return std::unexpected(skill_error(Kind::FileTooLarge, {}, cap));
    auto text =
        base::files::read_regular_file(path, {.limit = cap, .final_link = base::files::FinalLink::Follow});
    if (!text) {
        if (base::files::is_too_large(text.error()))
            return std::unexpected(skill_error(Kind::FileTooLarge, {}, cap));
        // An error without a system error number is reported as the path not being a regular file,
        // the same answer as the earlier type test.
        if (text.error().sys_errno == 0)
            return std::unexpected(skill_error(Kind::NotAFile));
        return std::unexpected(skill_error(Kind::Unreadable));
    }
    if (!base::text::is_valid_utf8(*text))
        return std::unexpected(skill_error(Kind::NotText));
    return std::move(*text);
}

// Reports no errors: an unfit or unreadable root gives an empty list, and an entry that fails a
// step is left out without affecting the others.
std::vector<SkillFolder> skill_folders_task(const std::string& root) {
    std::vector<SkillFolder> skills;
    if (!is_skills_root(root))
        return skills;
    auto names = entry_names(root);
    if (!names)
        return skills;
    for (const std::string& name : *names) {
        if (!base::text::is_valid_utf8(name) || hidden_or_modules(name))
            continue;
        std::string folder = join(root, name);
        auto real_folder = canonical(folder);
        if (!real_folder)
            continue;
        // The skill folder may itself be a link to anywhere, and its target becomes the boundary.
        // SKILL.md may be a link too, but only to a place inside that boundary.
        auto skill_md = canonical(join(*real_folder, "SKILL.md"));
        if (!skill_md || !lies_inside(*skill_md, *real_folder))
            continue;
        auto text = read_capped_file(*skill_md, skill_file_cap);
        if (!text)
            continue;
        // The unresolved `folder` is stored, because skill_folder_file_task tests the parent of
        // the path it gets with is_skills_root, and a link's target may lie under some other
        // parent.
        SkillFolder skill{name, folder, std::move(*text), {}};
        list_skill_files(*real_folder, *real_folder, "", 0, skill.files);
        skills.push_back(std::move(skill));
    }
    std::stable_sort(skills.begin(), skills.end(),
                     [](const SkillFolder& a, const SkillFolder& b) { return a.name < b.name; });
    return skills;
}

std::string skill_folders_json(const std::vector<SkillFolder>& folders) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const SkillFolder& s : folders)
        list.push_back({{"name", s.name}, {"path", s.path}, {"skillFile", s.skill_file}, {"files", s.files}});
    // `root` is not checked for UTF-8, so a path built on it may hold invalid bytes; the replace
    // handler substitutes them where dump would otherwise throw.
    return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Walks from `dir` upwards, giving the nearest folders first and, within one level, following the
// order of agent_folders. The root folder "/" is not probed, and a relative or empty `dir` gives
// an empty list.
std::vector<std::string> project_skill_folders_task(const std::string& dir) {
    std::vector<std::string> found;
    auto home = base::environment::home_folder();
    if (dir.empty() || !dir.starts_with('/'))
        return found;
    // Split once; each enclosing folder is then a prefix of one text built up front, so the walk
    // up costs the same for every level however long "dir" is.
    const auto parts = base::path::components(dir);
    const auto home_parts = home ? base::path::components(*home) : std::vector<std::string_view>{};
    std::string joined;
    std::vector<size_t> ends; // ends[i]: the length of the folder made of parts[0..i]
    ends.reserve(parts.size());
    // For "/a/b" this leaves `joined` as "/a/b" and `ends` as 1, 2, 4, so level 2 is the first two
    // characters, "/a".
    for (std::string_view part : parts) {
        if (part == "/")
            joined = "/";
        else {
            if (!joined.ends_with('/'))
                joined += '/';
            joined += part;
        }
        ends.push_back(joined.size());
    }
    std::string candidate;
    const auto probe = [&](std::string_view folder, std::string_view name, auto&& keep) {
        // A path longer than the system takes names no file: nothing is asked of the disk.
        if (folder.size() + (folder.ends_with('/') ? 0 : 1) + name.size() >= PATH_MAX)
            return;
        candidate.assign(folder);
        if (!candidate.ends_with('/'))
            candidate += '/';
        candidate += name;
        keep(candidate);
    };
    for (size_t level = parts.size(); level > 1; --level) {
        // The lowest level uses `dir` as the caller spelled it; the levels above come from the
        // rebuilt text.
        const std::string_view current = level == parts.size()
                                             ? std::string_view(dir)
                                             : std::string_view(joined).substr(0, ends[level - 1]);
        // Tested before probing, so home's own skills folders stay out. With home "/home/u" and
        // `dir` "/home/u/p/q", the levels "q" and "p" are probed and the walk then stops.
        if (home && level == home_parts.size() &&
            std::equal(parts.begin(), parts.begin() + level, home_parts.begin()))
            break;
        for (std::string_view agent : agent_folders) {
            const std::string name = std::string(agent) + "/skills";
            probe(current, name, [&](const std::string& path) {
                if (is_folder(path))
                    found.push_back(path);
            });
        }
        // Any kind of entry counts, as ".git" is a plain file in a linked worktree. The test
        // follows the skills probes, so the repository's top folder still contributes its own.
        bool repository = false;
        probe(current, ".git", [&](const std::string& path) {
            struct stat st;
            repository = ::stat(path.c_str(), &st) == 0;
        });
        if (repository)
            break;
    }
    return found;
}

// Checks run from the text of `path`, through the shape of `dir`, to the real location on disk;
// the file is opened only after all of them pass.
base::Result<std::string> skill_folder_file_task(const std::string& dir, const std::string& path) {
    using Kind = SkillError;
    const base::Error outside = skill_error(Kind::OutsideSkill, path);
    auto parts = base::path::components(path);
    if (parts.empty() || parts.front() == "/" || parts.front() == ".")
        return std::unexpected(outside);
    // Refuses the same hidden and "node_modules" names that the listing skips. The listing's depth
    // and count limits do not apply here, and SKILL.md itself can be read.
    for (std::string_view part : parts)
        if (part == ".." || !base::text::is_valid_utf8(part) || hidden_or_modules(part))
            return std::unexpected(outside);

    auto parent = parent_text(dir);
    if (!parent || !is_skills_root(*parent))
        return std::unexpected(skill_error(Kind::NotASkill));
    struct stat st;
    if (::stat(join(dir, "SKILL.md").c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::unexpected(skill_error(Kind::NotASkill));
    auto real_dir = canonical(dir);
    if (!real_dir)
        return std::unexpected(skill_error(Kind::NotASkill));
    // The text checks cannot see links: "docs/x" passes them even when "docs" links to a folder
    // elsewhere, and only the resolved path shows that.
    auto file = canonical(join(*real_dir, path));
    if (!file || !lies_inside(*file, *real_dir))
        return std::unexpected(outside);
    return read_capped_file(*file, skill_read_cap);
}

// One path that is not UTF-8 fails the whole list, and the test must precede dump, which would
// throw on it. No paths give "[]".
base::Result<std::string> json_path_list(const std::vector<std::string>& paths) {
    std::string out = "[";
    for (size_t i = 0; i < paths.size(); ++i) {
        if (!base::text::is_valid_utf8(paths[i]))
            return base::fail("path contains invalid UTF-8 characters");
        if (i > 0)
            out += ',';
        out += nlohmann::json(paths[i]).dump();
    }
    out += ']';
    return out;
}

} // namespace vantle::agents::skills
