#pragma once
// The MCP server sidecar's consent lines. The sidecar (started with VANTLE_MCP_CONSENT=stdio)
// asks for the user's consent with one JSON line on its standard output and reads the answer
// {"type":"consent","id":N,"allowed":B} on its standard input. A line that reads as a consent
// request is taken out of the output and becomes a file or work question; consent to one of
// the document tools first gives the editor the path.

#include "base/error.hpp"
#include "host/host_processes.hpp"
#include "host/permission/answer_channel.hpp"
#include "host/permission/question.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::host {

enum class ConsentAccess { Read, Write };

struct ConsentRequest {
    uint64_t id = 0;
    std::string tool;
    ConsentAccess access = ConsentAccess::Read;
    std::string path;
    std::optional<std::string> client;
    std::optional<std::string> kind;
    std::optional<std::string> action;
    std::vector<std::string> detail;
    bool operator==(const ConsentRequest&) const = default;
};

// One line of the sidecar's output (no line end) as a consent request: exactly one JSON value
// with only space, tab, CR or LF around it, 128 levels at most, an object tagged "type":
// "consent" (a repeated "type" or field fails) or the array form ["consent", id, tool, access,
// path, client?, kind?, action?, detail?]. Nothing for every other line.
std::optional<ConsentRequest> read_server_line(std::string_view line);

// The question a request becomes: work when "kind" is "work", else file.
permission::PermissionQuestion consent_question(const ConsentRequest& request);

// {"type":"consent","id":N,"allowed":B}, without a line end.
std::string consent_answer_line(uint64_t id, bool allowed);

// After a chunk's registry work, with no lock held: asks each request's question for the
// sidecar `sidecar` and starts a consent task for it.
void ask_consent_requests(HostApp app, uint32_t sidecar, std::vector<ConsentRequest> requests);

namespace mcp {

inline constexpr std::string_view DOCUMENT_TOOLS[] = {"open_document", "save_document", "close_document",
                                                      "create_document"};

// Gives the editor the file `path`: its parent folders first for ConsentAccess::Write, then the
// path as a single file of the file-access scope. Only an absolute path without ".." components
// is given; the scope would resolve anything else against the program's own folder or fold it.
base::Result<void> grant_path(shell::FileScope* scope, const std::string& path, ConsentAccess access);

// Waits for the answer to question `question` without holding a thread, decides, grants when
// consent to a document tool was given, and answers the sidecar when it is still registered.
void consent_task(HostApp app, ConsentRequest request, uint64_t question, permission::AnswerReceiver answer,
                  uint32_t sidecar);

} // namespace mcp

} // namespace vantle::host
