#include "agents/connect/config_edit.hpp"

#include "agents/connect/check.hpp"
#include "agents/connect/diff.hpp"
#include "base/crypto.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "base/unique_handle.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace vantle::agents::connect {

namespace {

using Kind = AgentConfigError::Kind;

std::unexpected<AgentConfigError> io_error(int err) {
    return std::unexpected(AgentConfigError{Kind::Io, std::strerror(err)});
}

std::unexpected<AgentConfigError> io_error(const base::Error& error) {
    return std::unexpected(AgentConfigError{Kind::Io, error.message});
}

AgentConfigError refusal_error(AgentConfigTarget target, merge::MergeRefusal refusal) {
    if (refusal == merge::MergeRefusal::Malformed)
        return {Kind::NotValid, std::string(format_name(format_of(target)))};
    return {Kind::OnlyOwnEntry, "the file names it in a form Vantle does not edit."};
}

nlohmann::ordered_json refused(merge::MergeRefusal refusal) {
    nlohmann::ordered_json outcome;
    outcome["kind"] = "refused";
    outcome["reason"] = merge::refusal_code(refusal);
    return outcome;
}

// The backup holds the bytes read, so it equals the file as the digest saw it. It is created
// private and exclusive (no planted link is followed, no other name is reused), then given the
// file's own permission bits and flushed.
AgentConfigResult<std::string> write_backup(const std::string& target, std::string_view suffix,
                                            std::string_view text, mode_t mode) {
    for (;;) {
        std::string candidate = free_sibling_path(target, suffix);
        base::UniqueFd fd(
            ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) {
            if (errno == EEXIST)
                continue; // taken since we looked
            return io_error(errno);
        }
        auto fail = [&](int err) {
            fd.reset();
            ::unlink(candidate.c_str());
            return io_error(err);
        };
        errno = 0;
        if (!base::files::write_all(fd.get(), text))
            return fail(errno ? errno : EIO);
        if (::fchmod(fd.get(), mode) != 0)
            return fail(errno);
        int synced;
        while ((synced = ::fsync(fd.get())) != 0 && errno == EINTR) {
        }
        if (synced != 0)
            return fail(errno);
        if (::close(fd.release()) != 0)
            return io_error(errno);
        return candidate;
    }
}

} // namespace

std::string config_digest(const std::optional<std::string>& text) {
    if (!text)
        return {};
    return base::crypto::hex_lower(base::crypto::sha256(*text));
}

base::Result<std::string, merge::MergeRefusal> merged_config(AgentConfigTarget target,
                                                             std::optional<std::string_view> current,
                                                             std::string_view own_executable,
                                                             std::optional<uint16_t> port, bool approve) {
    ServerEntry launcher{std::string(own_executable), launcher_args(port)};
    auto format = format_of(target);
    auto merged = merge::merge_server_entry(format, current, launcher, approve);
    if (!merged)
        return std::unexpected(merged.error());
    auto checked = check_server_entry(format, current, *merged, own_executable);
    if (!checked)
        return std::unexpected(checked.error().kind == Kind::NotValid ? merge::MergeRefusal::Malformed
                                                                      : merge::MergeRefusal::UnsafeForm);
    return std::move(*merged);
}

AgentConfigResult<nlohmann::ordered_json>
preview_agent_config(AgentConfigTarget target, std::optional<uint16_t> port, const Surroundings& around) {
    auto path = TRY(config_path(target, around));
    auto own = TRY(own_executable(around));
    auto current = TRY(read_config_text(path));

    nlohmann::ordered_json preview;
    preview["path"] = path;
    preview["exists"] = current.has_value();
    preview["digest"] = config_digest(current);

    auto format = format_of(target);
    std::optional<std::string_view> current_view;
    if (current)
        current_view = *current;
    auto change =
        [&](bool approve) -> base::Result<std::pair<std::string, diff::LineDiff>, merge::MergeRefusal> {
        auto merged = merged_config(target, current_view, own, port, approve);
        if (!merged)
            return std::unexpected(merged.error());
        auto shown = diff::line_diff(format, current_view, *merged);
        if (!shown)
            return std::unexpected(merge::MergeRefusal::Malformed);
        return std::pair{std::move(*merged), std::move(*shown)};
    };

    auto asked = change(false);
    if (!asked) {
        preview["outcome"] = refused(asked.error());
        return preview;
    }
    nlohmann::ordered_json outcome;
    outcome["kind"] = "change";
    outcome["asked"] = diff::to_json(asked->second.diff);
    uint64_t masked = asked->second.masked;
    if (target == AgentConfigTarget::Codex) {
        auto approved = change(true);
        if (!approved) {
            preview["outcome"] = refused(approved.error());
            return preview;
        }
        outcome["approved"] = diff::to_json(approved->second.diff);
        outcome["approvesAlready"] = current && *current == approved->first;
        masked = std::max(masked, approved->second.masked);
    } else {
        outcome["approved"] = nullptr;
        outcome["approvesAlready"] = false;
    }
    outcome["hidden"] = masked > 0;
    preview["outcome"] = std::move(outcome);
    return preview;
}

nlohmann::ordered_json AgentConfigWriteResult::to_json() const {
    nlohmann::ordered_json out;
    out["path"] = path;
    out["backup"] = backup ? nlohmann::ordered_json(*backup) : nlohmann::ordered_json(nullptr);
    return out;
}

AgentConfigResult<AgentConfigWriteResult> write_agent_config(AgentConfigTarget target,
                                                             std::optional<uint16_t> port, bool approve,
                                                             std::string_view digest,
                                                             const Surroundings& around,
                                                             std::chrono::system_clock::time_point now) {
    auto path = TRY(config_path(target, around));
    auto own = TRY(own_executable(around));
    auto current = TRY(read_config_text(path));
    if (config_digest(current) != digest)
        return std::unexpected(AgentConfigError{Kind::Changed, {}});

    std::optional<std::string_view> current_view;
    if (current)
        current_view = *current;
    auto merged = merged_config(target, current_view, own, port, approve);
    if (!merged)
        return std::unexpected(refusal_error(target, merged.error()));
    if (current && *current == *merged)
        return AgentConfigWriteResult{path, std::nullopt};
    if (merged->size() > config_text_limit)
        return std::unexpected(AgentConfigError{Kind::TooLarge, {}});

    auto again = TRY(read_config_text(path));
    if (again != current)
        return std::unexpected(AgentConfigError{Kind::Changed, {}});

    std::string target_file = path;
    if (current) {
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (!resolved)
            return io_error(errno);
        target_file = resolved;
        ::free(resolved);
    }
    std::error_code failed;
    std::filesystem::create_directories(std::filesystem::path(target_file).parent_path(), failed);
    if (failed)
        return std::unexpected(AgentConfigError{Kind::Io, failed.message()});

    std::optional<std::string> backup;
    if (current) {
        struct stat st {};
        if (::stat(target_file.c_str(), &st) != 0)
            return io_error(errno);
        backup = TRY(write_backup(target_file, ".korvelan-backup-" + utc_timestamp(now), *current,
                                  st.st_mode & 07777));
    }

    std::string suffix = fmt::format(".korvelan-{}.tmp", ::getpid());
    for (;;) {
        auto replaced = replace_file(free_sibling_path(target_file, suffix), *merged, target_file);
        if (replaced)
            break;
        if (replaced.error().sys_errno != EEXIST) // a name taken since we looked: take the next
            return io_error(replaced.error());
    }
    return AgentConfigWriteResult{path, std::move(backup)};
}

std::string utc_timestamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    auto seconds = duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    if (seconds < 0)
        seconds = 0;
    sys_seconds instant{std::chrono::seconds(seconds)};
    auto day = floor<days>(instant);
    year_month_day date{day};
    hh_mm_ss clock{instant - day};
    return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       clock.hours().count(), clock.minutes().count(), clock.seconds().count());
}

std::string free_sibling_path(const std::string& path, std::string_view suffix) {
    std::filesystem::path whole(path);
    std::string name = base::text::utf8_lossy(whole.filename().native());
    auto at = [&](const std::string& last) { return (whole.parent_path() / last).native(); };
    std::string candidate = at(name + std::string(suffix));
    struct stat st {};
    // lstat: a dangling link counts as taken, so nothing is ever created through one.
    for (uint64_t counter = 2; ::lstat(candidate.c_str(), &st) == 0; ++counter)
        candidate = at(fmt::format("{}{}-{}", name, suffix, counter));
    return candidate;
}

base::Result<void> replace_file(const std::string& temporary, std::string_view text,
                                const std::string& target) {
    base::files::ReplaceOptions options{
        .mode = 0666, .apply_umask = true, .temporary_path = temporary, .sync_folder = true};
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        options.mode = st.st_mode & 07777;
        options.apply_umask = false;
    }
    return base::files::replace_file(target, text, options);
}

} // namespace vantle::agents::connect
