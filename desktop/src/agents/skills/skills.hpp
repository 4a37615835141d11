#pragma once
// The skills that coding agents keep in ".agents", ".claude", ".codex" or ".cursor" skills
// folders: listing one skills folder, finding a project's skills folders, and reading one file
// of a skill, confined to that skill. Nothing here writes to the disk.

#include "base/error.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::agents::skills {

// The kinds of failure of the skill commands, carried by base::Error.
enum class SkillError {
    Unreadable,
    NotAFile,
    FileTooLarge,
    NotText,
    OutsideSkill,
    NotASkill,
    ProjectLookupFailed,
    FolderListFailed,
    FileReadFailed,
};

// The failure of that kind with the sentence the editor is shown. `path` is the path as the
// editor sent it (OutsideSkill), `cap` the size limit (FileTooLarge).
base::Error skill_error(SkillError kind, std::string_view path = {}, size_t cap = 0);

struct SkillFolder {
    std::string name;
    std::string path;
    std::string skill_file;
    std::vector<std::string> files;
};

inline constexpr size_t skill_file_cap = 262144;
inline constexpr size_t skill_read_cap = 1048576;

// A path whose last two components are one of the four agent folders and "skills".
bool is_skills_root(const std::string& path);

// A regular text file (links followed) of at most `cap` bytes, read whole.
base::Result<std::string> read_capped_file(const std::string& path, size_t cap);

// The skills of one skills folder, sorted by name bytes; an empty list for anything else.
std::vector<SkillFolder> skill_folders_task(const std::string& root);
// [{"name","path","skillFile","files"},…] compact, keys in that order.
std::string skill_folders_json(const std::vector<SkillFolder>& folders);

// The skills folders of `dir` and of each enclosing folder up to its repository root, never
// the home folder or "/". `home` is HOME, else the account database's, else nothing.
std::vector<std::string> project_skill_folders_task(const std::string& dir);

// One file of a skill, by its path relative to the skill folder.
base::Result<std::string> skill_folder_file_task(const std::string& dir, const std::string& path);

// A compact JSON array of the paths, or the writer's error for a path that is not UTF-8.
base::Result<std::string> json_path_list(const std::vector<std::string>& paths);

} // namespace vantle::agents::skills
