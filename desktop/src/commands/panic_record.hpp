#pragma once
// The record of the last panic: the panic hook writes last-panic.json in the application data
// folder, and the editor takes it once, at its next start, to tell the user what failed.

#include "base/panic.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::commands {

inline constexpr size_t max_panic_message_characters = 2000;
inline constexpr std::string_view panic_file_name = "last-panic.json";

struct PanicRecord {
    std::string message;
    std::optional<std::string> location; // "file:line:column"
    std::string version;

    bool operator==(const PanicRecord&) const = default;
};

// Compact JSON with the keys message, location, version in that order.
std::string write_panic_record(const PanicRecord& record);

// A JSON object with string "message" and "version" and a string, null or missing
// "location" (other keys ignored, no key twice), or an array of the three in that order;
// JSON white space around it. Nothing for anything else.
std::optional<PanicRecord> read_panic_record(std::string_view text);

// The message as recorded: its first 2,000 characters (bytes that are not UTF-8 become
// U+FFFD first).
std::string cut_panic_message(std::string_view message);

// Writes the record to last-panic.json in `data_dir`, replacing an earlier one; creates the
// folder. Failures are ignored: the panic was already reported on standard error.
void write_last_panic(const std::filesystem::path& data_dir, const PanicRecord& record);

// Hands the record over once: reads last-panic.json, removes it, then reads the record. A
// file that cannot be removed is not handed over (nothing); an unreadable record is removed
// and gives nothing.
std::optional<PanicRecord> take_last_panic(const std::filesystem::path& data_dir);

// The hook that setup installs: reports through `previous` (or on standard error when there
// is none), then records the panic with `version` in `data_dir`.
base::PanicHook panic_hook(std::string version, std::filesystem::path data_dir, base::PanicHook previous);

} // namespace vantle::commands
