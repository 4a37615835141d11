// The credential commands: secrets of the editor's integrations in the desktop key ring, behind
// the access latch. Every body runs on the blocking pool, holds the access lock only inside its
// task, sends "credential-access-changed" after a write, read or remove, and answers after that.

#include "base/panic.hpp"
#include "commands/road.hpp"
#include "credentials/access.hpp"
#include "credentials/commands/fronts.hpp"

#include <cstdio>
#include <exception>
#include <fmt/format.h>

namespace vantle::commands {

// `reference`: {"integrationId","profileId","field"} (other members ignored) or an array of
// exactly three strings in that order. Characters and lengths are checked later, by the task.
template <> struct Reader<credentials::CredentialRef> {
    static base::Result<credentials::CredentialRef> read(const Json& value) {
        constexpr std::string_view names[3] = {"integrationId", "profileId", "field"};
        std::string parts[3];
        if (value.is_object()) {
            for (size_t i = 0; i < 3; ++i)
                parts[i] = TRY(read_field<std::string>(value, names[i]));
        } else if (value.is_array()) {
            constexpr std::string_view expected = "struct CredentialRef with 3 elements";
            for (size_t i = 0; i < 3; ++i) {
                if (i >= value.size())
                    return std::unexpected(invalid_length(value.size(), expected));
                parts[i] = TRY(Reader<std::string>::read(value[i]));
            }
            if (value.size() != 3)
                return std::unexpected(invalid_length(value.size(), expected));
        } else {
            return std::unexpected(invalid_type(value, "struct CredentialRef"));
        }
        return credentials::CredentialRef{std::move(parts[0]), std::move(parts[1]), std::move(parts[2])};
    }
};

} // namespace vantle::commands

namespace vantle::credentials {

namespace {

using Json = nlohmann::json;
using Access = commands::State<KeyRingAccess, "credential access">;

constexpr std::string_view ACCESS_CHANGED_EVENT = "credential-access-changed";

enum class Notify { Yes, No };

void notify_access_changed(shell::EventEmitter& events) {
    try {
        events.emit(ACCESS_CHANGED_EVENT, nullptr);
    } catch (const std::exception& e) {
        // The caller decides what a lost notice costs: one line, and the answer still goes out.
        fmt::print(stderr, "Could not notify credential access change: {}\n", e.what());
    }
}

// Runs the command's task: the event goes out first (for write, read and remove, whatever the
// task's outcome), then the road answers the outcome. A task that does not end normally answers
// Failed and sends no event; the access lock keeps the broken mark if it was held.
template <class Task> base::Result<Json> run_task(commands::Call& call, Notify notify, Task&& task) {
    std::optional<base::Result<Json>> result;
    try {
        result.emplace(task());
    } catch (const base::PanicError&) {
        // Recorded where it was raised.
    } catch (const std::exception& e) {
        base::record_panic(e.what(), "");
    } catch (...) {
        base::record_panic("panic", "");
    }
    if (!result)
        return std::unexpected(refusal::failed());
    if (notify == Notify::Yes)
        notify_access_changed(call.services.events);
    return std::move(*result);
}

template <class T> base::Result<Json> as_json(base::Result<T> result) {
    if (!result)
        return std::unexpected(result.error());
    if constexpr (std::is_void_v<T>)
        return Json(nullptr);
    else if constexpr (std::is_same_v<T, std::optional<std::string>>)
        return *result ? Json(**result) : Json(nullptr);
    else if constexpr (std::is_same_v<T, CredentialStatus>)
        return Json(status_text(*result));
    else if constexpr (std::is_same_v<T, StoreAvailability>)
        return Json(availability_text(*result));
    else
        return Json(*result);
}

} // namespace

// Failures answer {"code", "message"} (decode failures their sentence, as everywhere).
const commands::AddOptions CREDENTIAL_ANSWERS{.error_answer = credential_error_to_json};

void install_key_ring(commands::Dispatcher& dispatcher, shell::ManagedState& state) {
    // A client registered before (a test's) is kept.
    if (!state.try_get<KeyRingAccess>())
        state.emplace<KeyRingAccess>(make_secret_service_key_ring());

    using commands::Call;
    commands::add(
        dispatcher, "credential_write",
        [](Call& call, CredentialRef reference, std::string value, Access access) {
            return run_task(call, Notify::Yes,
                            [&] { return as_json(access->write_entry_task(reference, value)); });
        },
        CREDENTIAL_ANSWERS);
    commands::add(
        dispatcher, "credential_read",
        [](Call& call, CredentialRef reference, Access access) {
            return run_task(call, Notify::Yes, [&] { return as_json(access->read_entry_task(reference)); });
        },
        CREDENTIAL_ANSWERS);
    commands::add(
        dispatcher, "credential_remove",
        [](Call& call, CredentialRef reference, Access access) {
            return run_task(call, Notify::Yes, [&] { return as_json(access->remove_entry_task(reference)); });
        },
        CREDENTIAL_ANSWERS);
    commands::add(
        dispatcher, "credential_status",
        [](Call& call, CredentialRef reference, Access access) {
            return run_task(call, Notify::No, [&] { return as_json(access->status_task(reference)); });
        },
        CREDENTIAL_ANSWERS);
    commands::add(
        dispatcher, "credential_store_availability",
        [](Call& call, Access access) {
            return run_task(call, Notify::No, [&] { return as_json(access->probe_availability_task()); });
        },
        CREDENTIAL_ANSWERS);
    commands::add(
        dispatcher, "credential_retry_access",
        [](Call& call, Access access) {
            return run_task(call, Notify::No, [&]() -> base::Result<Json> {
                access->retry_access_task();
                return Json(nullptr);
            });
        },
        CREDENTIAL_ANSWERS);
    commands::add(
        dispatcher, "credential_access_paused",
        [](Call& call, Access access) {
            return run_task(call, Notify::No,
                            [&]() -> base::Result<Json> { return Json(access->access_paused_task()); });
        },
        CREDENTIAL_ANSWERS);
}

} // namespace vantle::credentials
