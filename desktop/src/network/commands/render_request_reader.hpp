/*
 * Fills a RenderRequest from either JSON form and stops at the first value that cannot be read.
 * The two branches are independent, so a new field needs a line in each, and in the array form its
 * position is part of the format.
 */
#pragma once
// Reading the "request" argument of render_web_page: an object with camelCase keys, or an array
// of the same values in order, six or seven long (the seventh is typedLocal).

#include "commands/json_reader.hpp"
#include "network/page/rules.hpp"

namespace vantle::commands {

template <> struct Reader<network::page::RenderRequest> {
    static base::Result<network::page::RenderRequest> read(const Json& v) {
        network::page::RenderRequest r;
        if (v.is_array()) {
            // Checked before any indexing, since v[5] is read without a further test: 5 or 8
            // values are refused, 6 and 7 pass.
            if (v.size() < 6 || v.size() > 7)
                return std::unexpected(invalid_length(v.size(), "struct RenderRequest with 7 elements"));
            r.id = TRY(Reader<std::string>::read(v[0]));
            r.url = TRY(Reader<std::string>::read(v[1]));
            r.width = TRY(Reader<double>::read(v[2]));
            r.height = TRY(Reader<double>::read(v[3]));
            r.settle_script = TRY(Reader<std::string>::read(v[4]));
            r.snapshot_script = TRY(Reader<std::string>::read(v[5]));
            // With six values typed_local keeps its default; an empty seventh value counts as
            // false.
            if (v.size() == 7)
                r.typed_local = TRY(Reader<std::optional<bool>>::read(v[6])).value_or(false);
            return r;
        }
        if (!v.is_object())
            return std::unexpected(invalid_type(v, "struct RenderRequest"));
        r.id = TRY(read_field<std::string>(v, "id"));
        r.url = TRY(read_field<std::string>(v, "url"));
        r.width = TRY(read_field<double>(v, "width"));
        r.height = TRY(read_field<double>(v, "height"));
        r.settle_script = TRY(read_field<std::string>(v, "settleScript"));
        r.snapshot_script = TRY(read_field<std::string>(v, "snapshotScript"));
        r.typed_local = TRY(read_optional_field<bool>(v, "typedLocal")).value_or(false);
        return r;
    }
};

} // namespace vantle::commands
