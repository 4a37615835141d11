#include "git/file_in.hpp"

#include "base/crypto.hpp"
#include "base/parallel.hpp"
#include "base/text.hpp"

#include <unordered_set>

namespace vantle::git::folder {

bool is_asset_name(std::string_view name) {
    if (name.size() < 42 || name[40] != '.')
        return false;
    for (size_t i = 0; i < 40; ++i)
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f')))
            return false;
    for (size_t i = 41; i < name.size(); ++i)
        if (!((name[i] >= 'a' && name[i] <= 'z') || (name[i] >= '0' && name[i] <= '9')))
            return false;
    return true;
}

namespace {

bool bad_component(std::string_view name) {
    return name.empty() || name.front() == '.' || name.ends_with(".saving");
}

} // namespace

namespace {

GitResult<std::vector<CheckedFile>> check(std::vector<GitFileIn>& files, uint64_t limit, bool take,
                                          std::vector<base::crypto::Sha256>* digests,
                                          const std::function<void(size_t)>& alongside) {
    // Decoding (and digesting) is most of the check's work, so it is done first, side by side;
    // the rules below still run record by record, and the first failure in list order is the answer.
    std::vector<std::optional<std::string>> decoded(files.size());
    if (digests)
        digests->assign(files.size(), {});
    size_t bytes = 0;
    for (const GitFileIn& file : files)
        bytes += file.base64 ? file.base64->size() : digests && file.text ? file.text->size() : 0;
    base::parallel_for(
        files.size(),
        [&](size_t i) {
            if (alongside)
                alongside(i);
            if (files[i].base64 && !files[i].text) {
                decoded[i] = base::crypto::base64_decode_strict(*files[i].base64);
                if (digests && decoded[i])
                    (*digests)[i] = base::crypto::sha256(*decoded[i]);
            } else if (digests && files[i].text && !files[i].base64) {
                (*digests)[i] = base::crypto::sha256(*files[i].text);
            }
        },
        bytes < (1u << 20) && !alongside ? 1 : 16);

    std::vector<CheckedFile> checked;
    checked.reserve(files.size());
    // Views of the listed paths, which stay in place while the list is checked.
    std::unordered_set<std::string_view> seen;
    seen.reserve(files.size());
    for (size_t index = 0; index < files.size(); ++index) {
        const GitFileIn& file = files[index];
        const std::string& path = file.path;
        if (path.empty() || path.front() == '/' || path.find('\0') != std::string::npos ||
            path.find('\\') != std::string::npos)
            return git_fail(GitError::Kind::NotFilePath, path);
        std::vector<std::string> components;
        for (std::string_view name : base::text::split(path, '/')) {
            if (bad_component(name))
                return git_fail(GitError::Kind::NotFilePath, path);
            components.emplace_back(name);
        }
        if (components.front() == "assets" && (components.size() != 2 || !is_asset_name(components[1])))
            return git_fail(GitError::Kind::NotAssetName, path);
        if (!seen.insert(path).second)
            return git_fail(GitError::Kind::ListedTwice, path);
        if (file.text.has_value() == file.base64.has_value())
            return git_fail(GitError::Kind::NoContent, path);
        std::string content;
        if (file.base64) {
            if (!decoded[index])
                return git_fail(GitError::Kind::NotBase64, path);
            content = std::move(*decoded[index]);
        } else if (take) {
            content = std::move(*files[index].text);
        } else {
            content = *file.text;
        }
        if (content.size() > limit)
            return git_fail(GitError::Kind::FileTooLarge, path, MAX_FILE_IN_BYTES / (1024 * 1024));
        checked.push_back({path, std::move(components), std::move(content)});
    }
    // No name is empty, so each leading part of a path is the text up to one of its "/".
    for (const CheckedFile& file : checked) {
        std::string_view path = file.path;
        for (size_t slash = path.find('/'); slash != std::string_view::npos;
             slash = path.find('/', slash + 1))
            if (seen.contains(path.substr(0, slash)))
                return git_fail(GitError::Kind::ListedTwice, std::string(path.substr(0, slash)));
    }
    return checked;
}

} // namespace

GitResult<std::vector<CheckedFile>> check_file_path(const std::vector<GitFileIn>& files, uint64_t limit) {
    // Nothing is taken from the list when `take` is false.
    return check(const_cast<std::vector<GitFileIn>&>(files), limit, false, nullptr, {});
}

GitResult<std::vector<CheckedFile>> check_file_path(std::vector<GitFileIn>&& files, uint64_t limit,
                                                    std::vector<base::crypto::Sha256>* digests,
                                                    const std::function<void(size_t)>& alongside) {
    return check(files, limit, true, digests, alongside);
}

} // namespace vantle::git::folder
