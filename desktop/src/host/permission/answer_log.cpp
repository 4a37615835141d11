/*
 * Builds the log line for an answered question and writes it out. answer_log_entry reduces the
 * question to a few members and wraps them with the answer, id and time; log_answer prints the
 * line to standard error and then has append_line add it to the file. A failed step in append_line
 * comes back as an errno value and ends as one more line on standard error, so the caller does not
 * learn of it.
 */
#include "host/permission/answer_log.hpp"

#include "base/files.hpp"
#include "base/json_text.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "base/unique_fd.hpp"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <system_error>

namespace vantle::host::permission {

namespace {

using Json = nlohmann::json;

// Gives null for a missing member and also when `object` is no object, so lookups can be chained:
// params without toolCall give null, and title and toolKind looked up in that are null too.
Json member_or_null(const Json& object, std::string_view key) {
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? Json(nullptr) : *it;
}

Json logged_question(const PermissionQuestion& question) {
    Json out = Json::object();
    out["kind"] = kind_name(question);
    if (const auto* q = std::get_if<question::Tool>(&question)) {
        out["agent"] = q->agent;
        Json tool_call = member_or_null(q->params, "toolCall");
        out["title"] = member_or_null(tool_call, "title");
        out["toolKind"] = member_or_null(tool_call, "kind");
    } else if (const auto* q = std::get_if<question::Mode>(&question)) {
        out["agent"] = q->agent;
        out["mode"] = q->mode;
    } else if (const auto* q = std::get_if<question::File>(&question)) {
        out["client"] = q->client;
        out["path"] = q->path;
        out["tool"] = q->tool;
        out["write"] = q->write;
    } else if (const auto* q = std::get_if<question::Work>(&question)) {
        // The detail is not logged.
        out["action"] = q->action;
        out["agent"] = q->agent;
    }
    return out;
}

// errno of the step that failed, or 0.
int append_line(std::string_view data_dir, const std::string& line) {
    std::error_code made;
    std::filesystem::create_directories(std::filesystem::path(data_dir), made);
    if (made)
        return made.value();
    std::string path = std::string(data_dir) + "/" + std::string(ANSWER_LOG_NAME);
    // With O_NOFOLLOW the open fails when the log's own name is a symbolic link; O_APPEND puts
    // each write at the file's current end.
    base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        return errno;
    // Cleared so that an older errno is not taken for this write's failure.
    errno = 0;
    if (!base::files::write_all(fd.get(), line + "\n"))
        return errno != 0 ? errno : EIO; // a write that took nothing sets no errno
    // Closed by hand because close can still report a write error; release keeps the UniqueFd from
    // closing the descriptor a second time.
    if (::close(fd.release()) != 0)
        return errno;
    return 0;
}

} // namespace

std::string answer_log_entry(uint64_t id, const PermissionQuestion& question, std::string_view answer,
                             int64_t at_ms) {
    Json entry = Json::object();
    entry["answer"] = answer;
    entry["at"] = at_ms;
    entry["from"] = "chat";
    entry["id"] = id;
    entry["question"] = logged_question(question);
    return base::json::to_compact(entry);
}

int64_t wall_clock_ms() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : ms;
}

void log_answer(std::string_view data_dir, const std::string& line) {
    base::log("permission", "answered: {}", line);
    if (data_dir.empty())
        return;
    if (int err = append_line(data_dir, line))
        base::log("permission", "could not log the answer: {}", base::process::os_error_text(err));
}

} // namespace vantle::host::permission
