#pragma once
// Reading host_start's `program` argument with the JSON reader's own reasons: the object form
// with "kind" beside the fields, the array form with the kind first and the fields in order,
// and the one-member object forms of the agent and scope names.

#include "commands/json_reader.hpp"
#include "host/program_request.hpp"

namespace vantle::host {

// The request, or the reason the editor is shown inside the invalid-arguments sentence.
base::Result<ProgramRequest> read_program_request(const commands::Json& program);

} // namespace vantle::host

namespace vantle::commands {

template <> struct Reader<host::ProgramRequest> {
    static base::Result<host::ProgramRequest> read(const Json& v) { return host::read_program_request(v); }
};
template <> struct Reader<host::Package> { static base::Result<host::Package> read(const Json& v); };
template <> struct Reader<host::AgentKind> { static base::Result<host::AgentKind> read(const Json& v); };
template <> struct Reader<host::McpScope> { static base::Result<host::McpScope> read(const Json& v); };

} // namespace vantle::commands
