#include "fonts/commands.hpp"

#include "commands/road.hpp"
#include "fonts/catalog.hpp"
#include "fonts/watcher.hpp"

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
using Fonts = commands::State<Catalog, "catalog">;

namespace {

// A failed job answers the way each command promises: the font commands with the task's text,
// read_font_file inside its error object.
void answer_read_failure(shell::Responder& reply, const std::string& runtime_text) {
    reply.error(
        font_read_answer(base::Error::of(FontReadError::Failed, "Font read task failed: " + runtime_text)));
}

} // namespace

void install(commands::Dispatcher& dispatcher, shell::ManagedState& state) {
    state.emplace<Catalog>();
    // Started by the application's setup and the harness, which have somewhere to send its event.
    state.emplace<FontWatcher>(state.share<Catalog>());
    commands::add(dispatcher, "font_files",
                  [](Call&, Fonts catalog) { return JsonText{font_files_json(all_files_task(*catalog))}; });
    commands::add(dispatcher, "family_font_files", [](Call&, std::string family, Fonts catalog) {
        return JsonText{font_files_json(family_files_task(*catalog, std::move(family)))};
    });
    commands::add(dispatcher, "read_font_file",
                  [](Call&, std::string path, std::vector<FontRange> ranges,
                     Fonts catalog) -> base::Result<commands::Bytes> {
                      return commands::Bytes{TRY(read_font_ranges_task(*catalog, path, ranges))};
                  },
                  {.on_failure = answer_read_failure, .error_answer = font_read_answer});
}

} // namespace vantle::fonts
