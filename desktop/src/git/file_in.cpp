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

// A record's own fault, found before the list is walked in order: those of its path, which come
// before the duplicate test, and those of its content, which come after it.
enum class Fault : uint8_t { None, NotFilePath, NotAssetName, NoContent, NotBase64, FileTooLarge };

struct Outcome {
    Fault path = Fault::None;
    Fault content = Fault::None;
};

Fault path_fault(const std::string& path, std::vector<std::string>& components) {
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string::npos ||
        path.find('\\') != std::string::npos)
        return Fault::NotFilePath;
    for (std::string_view name : base::text::split(path, '/')) {
        if (bad_component(name))
            return Fault::NotFilePath;
        components.emplace_back(name);
    }
    if (components.front() == "assets" && (components.size() != 2 || !is_asset_name(components[1])))
        return Fault::NotAssetName;
    return Fault::None;
}

// How many bytes a text that decodes decodes to.
uint64_t decoded_size(std::string_view base64) {
    if (base64.empty())
        return 0;
    return base64.size() / 4 * 3 - (base64.ends_with("==") ? 2 : base64.ends_with('=') ? 1 : 0);
}

GitResult<std::vector<CheckedFile>> check(std::vector<GitFileIn>& files, uint64_t limit, bool take,
                                          std::vector<base::crypto::Sha256>* digests,
                                          const ExpectedDigest& expected) {
    // Each record's own rules, its decoding and its digest are most of the check's work, so they
    // are done first, side by side; the list is then walked in order, and the first failure in
    // list order is the answer, as if the records had been checked one by one.
    std::vector<CheckedFile> checked(files.size());
    std::vector<Outcome> outcomes(files.size());
    if (digests)
        digests->assign(files.size(), {});
    size_t bytes = 0;
    for (const GitFileIn& file : files)
        bytes += file.base64 ? file.base64->size() : file.text ? file.text->size() : 0;
    base::parallel_for(
        files.size(),
        [&](size_t i) {
            GitFileIn& file = files[i];
            CheckedFile& out = checked[i];
            Outcome& outcome = outcomes[i];
            const base::crypto::Sha256* wanted = expected ? expected(i) : nullptr;
            out.path = file.path;
            outcome.path = path_fault(file.path, out.components);
            if (file.text.has_value() == file.base64.has_value()) {
                outcome.content = Fault::NoContent;
                return;
            }
            uint64_t size = 0;
            if (file.base64) {
                if (wanted && digests) {
                    // Most often the content is what the caller expects, and then it is not needed
                    // whole: its digest is taken as it is decoded, piece by piece.
                    auto digest = base::crypto::sha256_of_base64(*file.base64);
                    if (!digest) {
                        outcome.content = Fault::NotBase64;
                        return;
                    }
                    (*digests)[i] = *digest;
                    out.matched = *digest == *wanted;
                    size = decoded_size(*file.base64);
                }
                if (!out.matched) {
                    auto decoded = base::crypto::base64_decode_strict(*file.base64);
                    if (!decoded) {
                        outcome.content = Fault::NotBase64;
                        return;
                    }
                    if (digests)
                        (*digests)[i] = base::crypto::sha256(*decoded);
                    out.content = std::move(*decoded);
                    size = out.content.size();
                }
            } else {
                if (digests) {
                    (*digests)[i] = base::crypto::sha256(*file.text);
                    out.matched = wanted && (*digests)[i] == *wanted;
                }
                out.content = take ? std::move(*file.text) : *file.text;
                size = out.content.size();
            }
            if (size > limit)
                outcome.content = Fault::FileTooLarge;
        },
        bytes < (1u << 20) && files.size() < 256 ? 1 : 16);

    // Views of the listed paths, which stay in place while the list is checked.
    std::unordered_set<std::string_view> seen;
    seen.reserve(files.size());
    for (size_t index = 0; index < files.size(); ++index) {
        const std::string& path = files[index].path;
        switch (outcomes[index].path) {
        case Fault::NotFilePath:
            return git_fail(GitError::Kind::NotFilePath, path);
        case Fault::NotAssetName:
            return git_fail(GitError::Kind::NotAssetName, path);
        default:
            break;
        }
        if (!seen.insert(path).second)
            return git_fail(GitError::Kind::ListedTwice, path);
        switch (outcomes[index].content) {
        case Fault::NoContent:
            return git_fail(GitError::Kind::NoContent, path);
        case Fault::NotBase64:
            return git_fail(GitError::Kind::NotBase64, path);
        case Fault::FileTooLarge:
            return git_fail(GitError::Kind::FileTooLarge, path, MAX_FILE_IN_BYTES / (1024 * 1024));
        default:
            break;
        }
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

GitResult<std::vector<CheckedFile>> check_file_path(std::vector<GitFileIn>& files, uint64_t limit,
                                                    std::vector<base::crypto::Sha256>* digests,
                                                    const ExpectedDigest& expected) {
    return check(files, limit, true, digests, expected);
}

} // namespace vantle::git::folder
