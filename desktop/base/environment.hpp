#pragma once
// Reading the process environment through one lookup interface, so that decisions taken from
// it are tested with a table instead of a mutated process environment; and the user's home
// folder, found one way for the whole program.

#include <functional>
#include <optional>
#include <string>

namespace base::environment {

// Returns the raw bytes of a variable, or nullopt when it is not set.
using Lookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment.
std::optional<std::string> process_lookup(const char* name);

// The home folder the account database records for this process's user; nothing when it has no
// entry or the entry's folder is empty. Safe on any thread.
std::optional<std::string> account_home();

// Where the account database is read from, replaceable so that tests need not change the system.
using AccountHome = std::function<std::optional<std::string>()>;

// HOME when set and not empty; else the account database's home; else nothing.
std::optional<std::string> home_folder(const Lookup& variable, const AccountHome& account);
std::optional<std::string> home_folder();

} // namespace base::environment
