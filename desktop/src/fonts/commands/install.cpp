#include "fonts/commands.hpp"

#include "commands/road.hpp"
#include "fonts/catalog.hpp"

namespace vantle::commands {

// A range is [offset, length]: a u64 and a u32, exactly two.
template <> struct Reader<fonts::FontRange> {
    static base::Result<fonts::FontRange> read(const Json& v) {
        if (!v.is_array())
            return std::unexpected(invalid_type(v, "a tuple of size 2"));
        if (v.size() < 2)
            return std::unexpected(invalid_length(v.size(), "a tuple of size 2"));
        auto offset = Reader<uint64_t>::read(v[0]);
        if (!offset)
            return std::unexpected(offset.error());
        auto length = Reader<uint32_t>::read(v[1]);
        if (!length)
            return std::unexpected(length.error());
        if (v.size() > 2)
            return std::unexpected(invalid_length(v.size(), "fewer elements in array"));
        return fonts::FontRange{*offset, *length};
    }
};

} // namespace vantle::commands

namespace vantle::fonts {

using commands::Call;
using commands::JsonText;

namespace {

// A failed job answers the way each command promises: the font commands with the task's text,
// read_font_file inside its error object.
void answer_read_failure(shell::Responder& reply, const std::string& runtime_text) {
    reply.error(
        font_read_answer(base::Error::of(FontReadError::Failed, "Font read task failed: " + runtime_text)));
}

} // namespace

void install(commands::Dispatcher& dispatcher, shell::ManagedState&) {
    commands::add(dispatcher, "font_files",
                  [](Call&) { return JsonText{font_files_json(all_files_task())}; });
    commands::add(dispatcher, "family_font_files", [](Call&, std::string family) {
        return JsonText{font_files_json(family_files_task(std::move(family)))};
    });
    commands::add(
        dispatcher, "read_font_file",
        [](Call&, std::string path, std::vector<FontRange> ranges) -> base::Result<commands::Bytes> {
            return commands::Bytes{TRY(read_font_ranges_task(path, ranges))};
        },
        {.on_failure = answer_read_failure, .error_answer = font_read_answer});
}

} // namespace vantle::fonts
