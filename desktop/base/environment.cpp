/*
 * Looks up environment variables as copied strings and finds the home folder from HOME or, failing
 * that, the account database.
 */
#include "base/environment.hpp"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace base::environment {

std::optional<std::string> process_lookup(const char* name) {
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

std::optional<std::string> account_home() {
    // The reentrant form: lookups run on worker threads.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // The strings in entry point into this buffer, so it outlives their use. Without a size hint
    // it starts at 16384 bytes, and ERANGE doubles it to 32768, then onward.
    std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (!found || !found->pw_dir || !*found->pw_dir)
        return std::nullopt;
    return std::string(found->pw_dir);
}

std::optional<std::string> home_folder(const Lookup& variable, const AccountHome& account) {
    // An empty HOME counts as unset.
    if (auto home = variable("HOME"); home && !home->empty())
        return home;
    return account();
}

std::optional<std::string> home_folder() {
    return home_folder(process_lookup, account_home);
}

} // namespace base::environment
