/*
 * Adds the launcher's entry to a client's configuration text and puts the result in place of the
 * file. Preview and write each read the file and build the new text with merged_config; the digest
 * that preview returns must be handed back to write, which declines when the file no longer
 * matches it. Write then goes in a fixed order: compare, merge, read again, resolve links, sweep
 * leftovers, back up, replace. Temporaries carry the process id in their names, which is how a
 * later write tells abandoned ones from those in use.
 */
#include "agents/connect/config_edit.hpp"

#include "agents/connect/check.hpp"
#include "agents/connect/diff.hpp"
#include "base/crypto.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "base/unique_handle.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vantle::agents::connect {

namespace {

using Kind = AgentConfigError;

std::unexpected<base::Error> io_error(int err) {
    return agent_config_failure(Kind::Io, std::strerror(err));
}

std::unexpected<base::Error> io_error(const base::Error& error) {
    return agent_config_failure(Kind::Io, error.message);
}

// An error whose kind is not a merge refusal counts as Malformed, so callers can map any error
// without a further case.
merge::MergeRefusal refusal_of(const base::Error& error) {
    return error.kind.as<merge::MergeRefusal>().value_or(merge::MergeRefusal::Malformed);
}

// The write reports a refusal as a failed call, while the preview turns the same refusal into data
// through refused().
std::unexpected<base::Error> refusal_error(AgentConfigTarget target, const base::Error& refusal) {
    if (refusal_of(refusal) == merge::MergeRefusal::Malformed)
        return agent_config_failure(Kind::NotValid, format_name(format_of(target)));
    return agent_config_failure(Kind::OnlyOwnEntry, "the file names it in a form Vantle does not edit.");
}

nlohmann::ordered_json refused(const base::Error& refusal) {
    nlohmann::ordered_json outcome;
    outcome["kind"] = "refused";
    outcome["reason"] = merge::refusal_code(refusal_of(refusal));
    return outcome;
}

// temporary_owner parses this form, so the two must change together. For process 4321 and
// "config.toml" the first name is "config.toml.korvelan-4321.tmp"; free_sibling_path adds "-2"
// when that is taken.
std::string temporary_suffix() {
    return fmt::format(".korvelan-{}.tmp", ::getpid());
}

// A new temporary beside `target`, readable by the owner alone while it holds text that may
// carry the user's keys; created exclusively, so no planted link is followed.
base::Result<std::pair<std::string, base::UniqueFd>> private_temporary(const std::string& target) {
    // Each turn asks for a free name again, since one may be taken between the look and the open.
    // Only a success or an error other than EEXIST ends the loop.
    for (;;) {
        std::string candidate = free_sibling_path(target, temporary_suffix());
        base::UniqueFd fd(
            ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd)
            return std::pair{std::move(candidate), std::move(fd)};
        if (errno != EEXIST) // a name taken since we looked: take the next
            return io_error(errno);
    }
}

// Moves a finished temporary to the first free name with `suffix`, never over anything.
base::Result<std::string> move_to_free_name(const std::string& temporary, const std::string& target,
                                            std::string_view suffix) {
    for (;;) {
        std::string candidate = free_sibling_path(target, suffix);
        // The flag makes the test for a free name and the rename a single step; the look in
        // free_sibling_path alone could be out of date by now.
        if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0)
            return candidate;
        if (errno == EEXIST)
            continue;
        // After the link both names stand for one file, so removing the temporary name leaves the
        // finished text under the backup name.
        if (errno == EINVAL) {
            // A file system without the exclusive rename: a hard link is exclusive too.
            if (::link(temporary.c_str(), candidate.c_str()) == 0) {
                ::unlink(temporary.c_str());
                return candidate;
            }
            if (errno == EEXIST)
                continue;
        }
        // Kept before unlink, which may set errno itself. It stems from the link when that was
        // tried, otherwise from the rename.
        int err = errno;
        ::unlink(temporary.c_str());
        return io_error(err);
    }
}

// The backup holds the bytes read, so it equals the file as the digest saw it. It is written
// whole to a private temporary, given the file's own permission bits, flushed, and only then
// given its backup name: a write cut short never leaves a short file under a backup name.
base::Result<std::string> write_backup(const std::string& target, std::string_view suffix,
                                       std::string_view text, mode_t mode) {
    auto [temporary, fd] = TRY(private_temporary(target));
    // The code is passed by value, so a caller's errno is read before the close and unlink here
    // can change it.
    auto fail = [&](int err) {
        fd.reset();
        ::unlink(temporary.c_str());
        return io_error(err);
    };
    // Cleared so that a failed write_all that sets no errno is reported as EIO; the lstat that
    // found the name free can leave ENOENT behind.
    errno = 0;
    if (!base::files::write_all(fd.get(), text))
        return fail(errno ? errno : EIO);
    // Unlike the mode given to open, fchmod is not cut down by the umask, so the backup gets
    // exactly the bits of the original.
    if (::fchmod(fd.get(), mode) != 0)
        return fail(errno);
    int synced;
    // A signal may interrupt the flush; that is no failure of the disk, so it is tried again.
    while ((synced = ::fsync(fd.get())) != 0 && errno == EINTR) {
    }
    if (synced != 0)
        return fail(errno);
    // Closed by hand because close can still report a failed write. release() gives up ownership
    // first, so the descriptor is not closed a second time.
    if (::close(fd.release()) != 0) {
        int err = errno;
        ::unlink(temporary.c_str());
        return io_error(err);
    }
    return move_to_free_name(temporary, target, suffix);
}

// Signal 0 delivers nothing and only tests whether the process can be signalled. EPERM means that
// it exists but belongs to someone else, so it counts as running.
bool process_runs(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// The process id in NAME ".korvelan-" PID ".tmp" (or with "-" and a counter after it), when
// `entry` is such a name for the target's NAME.
std::optional<pid_t> temporary_owner(std::string_view entry, std::string_view target_name) {
    std::string prefix = std::string(target_name) + ".korvelan-";
    if (!entry.starts_with(prefix))
        return std::nullopt;
    entry.remove_prefix(prefix.size());
    // Backups share the prefix but go on with "backup-", so they yield no digits and are turned
    // away below. This is what keeps the sweep from deleting them.
    size_t digits = 0;
    while (digits < entry.size() && entry[digits] >= '0' && entry[digits] <= '9')
        ++digits;
    pid_t pid = 0;
    // A number too large for pid_t fails to parse. Zero must not get through either: kill(0, 0)
    // addresses the caller's own process group and would say nothing about an owner.
    auto parsed = std::from_chars(entry.data(), entry.data() + digits, pid);
    if (digits == 0 || parsed.ec != std::errc() || pid <= 0)
        return std::nullopt;
    std::string_view rest = entry.substr(digits);
    if (!rest.starts_with(".tmp"))
        return std::nullopt;
    rest.remove_prefix(4);
    // What follows ".tmp" must be nothing or a counter: "config.toml.korvelan-4321.tmp-2" gives
    // 4321, while ".tmp-" or ".tmp-2x" gives nothing and the file stays.
    if (!rest.empty()) {
        if (rest.size() < 2 || rest.front() != '-' ||
            !std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
    }
    return pid;
}

// A write that was killed left its temporaries, which may hold the user's keys: those of a
// process that no longer runs are removed. A running process's temporary is a write in
// progress (ours included) and stays. Failures are ignored: this only tidies.
void remove_stale_temporaries(const std::string& target) {
    std::filesystem::path whole(target);
    std::string name = base::text::utf8_lossy(whole.filename().native());
    std::string folder = whole.parent_path().native();
    // A bare file name has no parent path, so the current folder is opened instead.
    base::UniqueFd dir_fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_fd)
        return;
    auto listed = base::files::list_folder(dir_fd.get(), {.keep_unlooked = true});
    if (!listed)
        return;
    std::vector<std::string> stale;
    for (const auto& entry : *listed) {
        auto pid = temporary_owner(entry.name, name);
        // Our own id is ruled out by itself, as another thread of this process may be writing.
        if (pid && *pid != ::getpid() && !process_runs(*pid))
            stale.push_back(entry.name);
    }
    for (const auto& entry : stale) {
        struct stat st {};
        // Names are resolved against the open folder, so the entries removed are in the folder
        // that was listed even if its path has since changed. A link is judged as itself, not by
        // what it points to, and folders are left alone.
        if (::fstatat(dir_fd.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
            ::unlinkat(dir_fd.get(), entry.c_str(), 0);
    }
}

// The file-creation mask, read without changing it (umask() would, for a moment, for every
// thread).
mode_t creation_mask() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("Umask:")) {
            unsigned mask = 0;
            std::string_view digits = base::text::trim(std::string_view(line).substr(6));
            // The field is octal: "0022" is read as 022, which makes a new file 0666 & ~022 =
            // 0644.
            if (std::from_chars(digits.data(), digits.data() + digits.size(), mask, 8).ec == std::errc())
                return static_cast<mode_t>(mask & 0777);
        }
    // Used when the status file cannot be read or has no usable Umask line.
    return 022;
}

} // namespace

// A missing file and an empty one get different digests, so a file created after the preview
// counts as a change.
std::string config_digest(const std::optional<std::string>& text) {
    if (!text)
        return {};
    return base::crypto::hex_lower(base::crypto::sha256(*text));
}

// Pure text work that touches no file, shared by preview and write so that both arrive at the same
// text from the same input. Its own errors are merge refusals, which refused() and refusal_error()
// know how to translate.
base::Result<std::string> merged_config(AgentConfigTarget target, std::optional<std::string_view> current,
                                        std::string_view own_executable, std::optional<uint16_t> port,
                                        merge::ApproveTools approve) {
    ServerEntry launcher{std::string(own_executable), launcher_args(port)};
    auto format = format_of(target);
    auto merged = merge::merge_server_entry(format, current, launcher, approve);
    if (!merged)
        return std::unexpected(merged.error());
    // The merged text is checked against the current one before anyone sees it. A result that does
    // not parse becomes Malformed, and every other verdict becomes UnsafeForm.
    auto checked = check_server_entry(format, current, *merged, own_executable);
    if (!checked)
        return merge::refuse(checked.error().kind == Kind::NotValid ? merge::MergeRefusal::Malformed
                                                                    : merge::MergeRefusal::UnsafeForm);
    return std::move(*merged);
}

// A path, executable or read problem fails the call. A declined merge does not: it comes back as a
// "refused" outcome beside the path and digest.
base::Result<nlohmann::ordered_json>
preview_agent_config(AgentConfigTarget target, std::optional<uint16_t> port, const Surroundings& around) {
    auto path = TRY(config_path(target, around));
    auto own = TRY(own_executable(around));
    auto current = TRY(read_config_text(path));

    nlohmann::ordered_json preview;
    preview["path"] = path;
    preview["exists"] = current.has_value();
    preview["digest"] = config_digest(current);

    auto format = format_of(target);
    // The view points into `current`, which must stay alive and unaltered while `change` is used.
    std::optional<std::string_view> current_view;
    if (current)
        current_view = *current;
    // Gives the merged text together with its masked diff; the text itself is needed below for
    // comparing with the file. A text that cannot be masked is refused rather than shown.
    auto change = [&](merge::ApproveTools approve) -> base::Result<std::pair<std::string, diff::LineDiff>> {
        auto merged = merged_config(target, current_view, own, port, approve);
        if (!merged)
            return std::unexpected(merged.error());
        auto shown = diff::line_diff(format, current_view, *merged);
        if (!shown)
            return merge::refuse(merge::MergeRefusal::Malformed);
        return std::pair{std::move(*merged), std::move(*shown)};
    };

    auto asked = change(merge::ApproveTools::no);
    if (!asked) {
        preview["outcome"] = refused(asked.error());
        return preview;
    }
    nlohmann::ordered_json outcome;
    outcome["kind"] = "change";
    outcome["asked"] = diff::to_json(asked->second.diff);
    uint64_t masked = asked->second.masked;
    // Codex alone gets a second variant, merged with tool approval switched on, and a refusal of
    // either variant refuses the whole preview.
    if (target == AgentConfigTarget::Codex) {
        auto approved = change(merge::ApproveTools::yes);
        if (!approved) {
            preview["outcome"] = refused(approved.error());
            return preview;
        }
        outcome["approved"] = diff::to_json(approved->second.diff);
        // True when merging with approval would leave the file byte for byte as it is; a missing
        // file gives false.
        outcome["approvesAlready"] = current && *current == approved->first;
        // Either variant may have masked values: counts of 0 and 2 give 2, and "hidden" becomes
        // true.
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

// Every check comes before the first change on disk, so a declined write leaves the folder as it
// was. If the replacement fails after the backup was made, the backup stays.
base::Result<AgentConfigWriteResult> write_agent_config(AgentConfigTarget target,
                                                        std::optional<uint16_t> port,
                                                        merge::ApproveTools approve, std::string_view digest,
                                                        const Surroundings& around,
                                                        std::chrono::system_clock::time_point now) {
    auto path = TRY(config_path(target, around));
    auto own = TRY(own_executable(around));
    auto current = TRY(read_config_text(path));
    // The user agreed to a change of the text the preview read, so any other text is turned down
    // before merging.
    if (config_digest(current) != digest)
        return agent_config_failure(Kind::Changed);

    std::optional<std::string_view> current_view;
    if (current)
        current_view = *current;
    auto merged = merged_config(target, current_view, own, port, approve);
    if (!merged)
        return refusal_error(target, merged.error());
    // The entry is already as wanted: no backup is made, the file is not touched, and the empty
    // backup tells the caller so.
    if (current && *current == *merged)
        return AgentConfigWriteResult{path, std::nullopt};
    if (merged->size() > config_text_limit)
        return agent_config_failure(Kind::TooLarge);

    // Merging took time, so the file is read once more to narrow the window in which another
    // program's edit could be overwritten. Comparing the optionals also catches a file that
    // appeared or vanished.
    auto again = TRY(read_config_text(path));
    if (again != current)
        return agent_config_failure(Kind::Changed);

    std::string target_file = path;
    // A rename onto a symbolic link would replace the link itself, so the real file is found
    // first, and the temporaries and backup go beside it. realpath needs an existing file, hence
    // the condition. The result still reports the path as configured.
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
        return agent_config_failure(Kind::Io, failed.message());

    // Runs on the resolved path, because that is the folder in which earlier writes left their
    // temporaries.
    remove_stale_temporaries(target_file);

    std::optional<std::string> backup;
    // The backup comes before the replacement, so failing to make it ends the write with the file
    // intact. A new file has nothing to back up.
    if (current) {
        struct stat st {};
        if (::stat(target_file.c_str(), &st) != 0)
            return io_error(errno);
        backup = TRY(write_backup(target_file, ".korvelan-backup-" + utc_timestamp(now), *current,
                                  st.st_mode & 07777));
    }

    // The name is chosen afresh on each turn, since replace_file insists on creating its temporary
    // itself.
    for (;;) {
        auto replaced =
            replace_file(free_sibling_path(target_file, temporary_suffix()), *merged, target_file);
        if (replaced)
            break;
        if (replaced.error().sys_errno != EEXIST) // a name taken since we looked: take the next
            return io_error(replaced.error());
    }
    return AgentConfigWriteResult{path, std::move(backup)};
}

// Splits the time into a calendar day and the rest: 90061 seconds are one day and 3661 seconds,
// giving "19700102-010101". The zero padding makes names sort by time.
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

// Only finds a name and reserves nothing, so a caller must still create or rename exclusively and
// ask again on EEXIST. With "a.json" and "a.json.tmp" both present, the suffix ".tmp" gives
// "a.json.tmp-2".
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

// An error carries its errno, by which write_agent_config tells a taken temporary name from a real
// failure.
base::Result<void> replace_file(const std::string& temporary, std::string_view text,
                                const std::string& target) {
    // Private until the rename: a write killed before it leaves nothing others may read.
    base::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        return std::unexpected(base::Error{std::strerror(errno), errno});
    errno = 0;
    if (!base::files::write_all(fd.get(), text)) {
        int err = errno ? errno : EIO;
        fd.reset();
        ::unlink(temporary.c_str());
        return std::unexpected(base::Error{std::strerror(err), err});
    }
    // The umask applies only to a target that does not exist; an existing one hands on its own
    // bits below, so a file closed to others stays closed.
    base::files::ReplaceOptions options{.mode = static_cast<mode_t>(0666 & ~creation_mask()),
                                        .sync_folder = true};
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0)
        options.mode = st.st_mode & 07777;
    return base::files::replace_with_temporary(std::move(fd), temporary, target, options);
}

} // namespace vantle::agents::connect
