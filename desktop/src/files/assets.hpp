#pragma once
// Assets beside a design document: pictures, fonts and style sheets that a document names by
// paths relative to its own folder. Only the document needs a grant. The asset must lie in the
// document's folder or below it, be reached without symbolic links and without hidden names,
// carry one of the asset extensions and be a regular file; anything else is no asset at all.
//
// The asset is reached by descriptors, one folder at a time from the document's folder, never
// by a path looked at first and opened later: a folder swapped for a link in between cannot
// lead the read elsewhere.

#include "base/error.hpp"
#include "base/unique_fd.hpp"
#include "shell/files/file_scope.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vantle::files {

// png, jpg, jpeg, gif, webp, avif or svg, A-Z folded to a-z before the comparison.
bool is_image_extension(std::string_view extension);

} // namespace vantle::files

namespace vantle::files::grants {

// The asset `relative` names beside `document`, open for reading; nothing when a rule refuses
// it or it cannot be opened. The document's folder (and what lies above it) is taken as it is,
// links followed; it is opened once, and the folder it turned out to be, joined with the
// document's name, must still be allowed by `scope`, since the document's grant was looked at
// before and a link put in its place since would move the base. Every name `relative` adds is
// opened without following a link; the last one must be a regular file. The document itself is
// never opened.
std::optional<base::UniqueFd> resolve_document_asset(const shell::FileScope& scope,
                                                     const std::string& document,
                                                     const std::string& relative);

// The whole file behind `file`, read in one pass into one buffer sized from the file's size.
base::Result<std::string> read_document_asset_task(base::UniqueFd file);

} // namespace vantle::files::grants
