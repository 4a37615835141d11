/*
 * Writes replies as one-line JSON and opens a call's folder, testing the grant again on the folder
 * the path resolved to.
 */
#include "git/git_call.hpp"

#include "git/checks.hpp"

namespace vantle::git {

std::string compact(const OrderedJson& value) {
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

base::Result<OpenedFolder> open_folder(const GitCall& call) {
    OpenedFolder opened = TRY(open_folder_repository(call.path));
    TRY(check_folder_grant(call.scope, opened.folder, call.path));
    return opened;
}

} // namespace vantle::git
