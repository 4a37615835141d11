/*
 * Keeps the last panic on disk as JSON and gives it back as a record. On the way out, the hook
 * reports the panic, shortens its message and passes the record to the writer, which serialises it
 * and replaces the file under a process-wide lock. On the way in, the file is read, unlinked and
 * only then parsed, so the order of those steps decides whether a record can be seen twice. The
 * parser accepts an object or a three-element array.
 */
#include "commands/panic_record.hpp"

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <unistd.h>

namespace vantle::commands {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

namespace {

// A record is a few KB; this only bounds a damaged file.
constexpr size_t max_file_size = 16 * 1024 * 1024;

// Two threads panicking at once must still leave one whole record.
std::mutex g_write_lock;

std::optional<PanicRecord> record_from_object(const Json& value) {
    auto message = value.find("message");
    auto version = value.find("version");
    auto location = value.find("location");
    // Types are checked before get, which throws on a mismatch; a wrong type must give nothing
    // instead.
    if (message == value.end() || !message->is_string() || version == value.end() || !version->is_string())
        return std::nullopt;
    PanicRecord record{message->get<std::string>(), std::nullopt, version->get<std::string>()};
    if (location != value.end() && !location->is_null()) {
        if (!location->is_string())
            return std::nullopt;
        record.location = location->get<std::string>();
    }
    return record;
}

std::optional<PanicRecord> record_from_array(const Json& value) {
    // The size test comes first because indexing a const array out of range is undefined. ["boom",
    // null, "1.2"] passes and gives a record without a location.
    if (value.size() != 3 || !value[0].is_string() || !value[2].is_string() ||
        !(value[1].is_string() || value[1].is_null()))
        return std::nullopt;
    PanicRecord record{value[0].get<std::string>(), std::nullopt, value[2].get<std::string>()};
    if (value[1].is_string())
        record.location = value[1].get<std::string>();
    return record;
}

} // namespace

std::string write_panic_record(const PanicRecord& record) {
    // The ordered type keeps insertion order; plain Json would sort the keys and put location
    // first.
    OrderedJson value;
    value["message"] = record.message;
    value["location"] = record.location ? OrderedJson(*record.location) : OrderedJson(nullptr);
    value["version"] = record.version;
    // Texts that are not UTF-8 are written with U+FFFD rather than failing the record.
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::optional<PanicRecord> read_panic_record(std::string_view text) {
    // The parser keeps the last of two equal keys; the record must not have any.
    bool duplicate = false;
    std::set<std::string> top_keys;
    auto watch_keys = [&](int depth, Json::parse_event_t event, Json& parsed) {
        // Keys of the outermost object arrive at depth 1. Repeats inside nested values are deeper
        // and don't count.
        if (event == Json::parse_event_t::key && depth == 1 &&
            !top_keys.insert(parsed.get<std::string>()).second)
            duplicate = true;
        return true;
    };
    // With exceptions off, malformed text yields a discarded value, tested below.
    Json value = Json::parse(text, watch_keys, /*allow_exceptions=*/false);
    if (duplicate || value.is_discarded())
        return std::nullopt;
    if (value.is_object())
        return record_from_object(value);
    if (value.is_array())
        return record_from_array(value);
    return std::nullopt;
}

std::string cut_panic_message(std::string_view message) {
    const std::string text = base::text::utf8_lossy(message);
    size_t characters = 0;
    // Counts code points while i counts bytes, so the cut never splits a character: 2,001 two-byte
    // characters stop at i = 4000, and exactly 2,000 come back whole.
    for (size_t i = 0; i < text.size(); ++characters) {
        if (characters == max_panic_message_characters)
            return text.substr(0, i);
        size_t length;
        base::text::decode_utf8(text, i, length);
        i += length;
    }
    return text;
}

void write_last_panic(const fs::path& data_dir, const PanicRecord& record) {
    const std::string text = write_panic_record(record);
    std::lock_guard lock(g_write_lock);
    std::error_code ec;
    // The error_code overload keeps a failed creation from throwing out of the panic hook.
    fs::create_directories(data_dir, ec);
    (void)base::files::replace_file((data_dir / panic_file_name).string(), text,
                                    {.mode = 0600, .temporary_suffix = ".partial"});
}

std::optional<PanicRecord> take_last_panic(const fs::path& data_dir) {
    const fs::path file = data_dir / panic_file_name;
    auto text = base::files::read_regular_file(file.string(), max_file_size);
    if (!text || !base::text::is_valid_utf8(*text))
        return std::nullopt;
    // Handed over only once its file is gone, so never twice.
    if (::unlink(file.c_str()) != 0)
        return std::nullopt;
    return read_panic_record(*text);
}

base::PanicHook panic_hook(std::string version, fs::path data_dir, base::PanicHook previous) {
    return [version = std::move(version), data_dir = std::move(data_dir),
            previous = std::move(previous)](const std::string& message, const std::string& location) {
        // Reporting comes before recording, so the panic is shown even if the disk write fails. It
        // gets the full message; only the record is cut.
        if (previous)
            previous(message, location);
        else
            base::log("panic", "panicked at {}: {}", location.empty() ? "an unknown place" : location,
                      message);
        PanicRecord record{cut_panic_message(message), std::nullopt, version};
        // An empty location stays unset and is written as null.
        if (!location.empty())
            record.location = location;
        write_last_panic(data_dir, record);
    };
}

} // namespace vantle::commands
