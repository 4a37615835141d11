// The credential core without the key ring: reference and value rules, the sorting of key-ring
// failures, the error objects, and the access latch over an in-memory client.

#include "credentials/access.hpp"
#include "credentials/credential_error.hpp"
#include "credentials/credential_ref.hpp"
#include "fake_key_ring.hpp"

#include <gtest/gtest.h>

using namespace vantle::credentials;
using credentials_test::FakeKeyRing;
using credentials_test::FakeState;
using Json = nlohmann::json;

namespace {

// The letter takes three bytes in UTF-8, so the result has `n` characters but `3 * n` bytes.
std::string three_byte_letters(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += "\xe2\x82\xac"; // €
    return s;
}

} // namespace

TEST(CredentialRef, PartsFollowTheCharacterAndLengthRule) {
    // A part has 1 to 64 characters from a small set. The colon must stay out because it separates
    // the parts of the entry name: if it were allowed, ("a:b", "c", "d") and ("a", "b:c", "d")
    // would both become "v1:a:b:c:d" and share one entry.
    struct Case {
        std::string part;
        bool valid;
    } cases[] = {
        {std::string(64, 'a'), true},
        {std::string(65, 'a'), false},
        {"", false},
        {"Abc", false},
        {"a b", false},
        {"a:b", false},
        {"caf\xc3\xa9", false},
        {"a.b_c-9", true},
        {"abc", true},
    };
    for (const auto& c : cases) {
        // Each part is tried in all three positions with the other two valid, so a rule missing
        // for a single field shows up.
        for (int position = 0; position < 3; ++position) {
            // Starts from a valid reference each time. The conditional below selects one of its
            // members, and the assignment goes to that member.
            CredentialRef reference{"abc", "default", "token"};
            (position == 0   ? reference.integration_id
             : position == 1 ? reference.profile_id
                             : reference.field) = c.part;
            auto name = entry_user_name(reference);
            EXPECT_EQ(name.has_value(), c.valid) << c.part << " at " << position;
            if (!name) {
                EXPECT_EQ(name.error(), refusal::invalid_reference());
            }
        }
    }
}

TEST(CredentialRef, UserNameJoinsThePartsAfterTheVersion) {
    EXPECT_EQ(entry_user_name({"abc", "default", "token"}).value(), "v1:abc:default:token");
    std::string longest =
        entry_user_name({std::string(64, 'a'), std::string(64, 'b'), std::string(64, 'c')}).value();
    // "v1" has 2 characters, the three colons add 3 and the parts 3 * 64 = 192, which makes 197.
    EXPECT_EQ(longest.size(), 197u);
    // The probe entry has an ordinary name, so this one reference points at the same entry as the
    // availability check.
    EXPECT_EQ(entry_user_name({"system", "default", "availability"}).value(), PROBE_USER_NAME);
}

TEST(CredentialValue, BytesNotCharactersAndNoNul) {
    // The limit is 16,384 bytes. Counted in characters, the row with 5,462 letters would pass. The
    // row with the NUL gives its length explicitly, as the string would otherwise end at "a" and
    // be valid. Spaces around a value are accepted.
    struct Case {
        std::string value;
        bool valid;
    } cases[] = {
        {std::string(16384, 'x'), true},
        {std::string(16385, 'x'), false},
        {"", false},
        {std::string("a\0b", 3), false},
        {three_byte_letters(5461), true},  // 16,383 bytes
        {three_byte_letters(5462), false}, // 16,386 bytes
        {" padded ", true},
    };
    for (const auto& c : cases) {
        auto checked = check_credential_value(c.value);
        EXPECT_EQ(checked.has_value(), c.valid) << c.value.size() << " bytes";
        if (!checked) {
            EXPECT_EQ(checked.error(), refusal::invalid_value());
        }
    }
}

// Several causes share one code, so a caller sees only the kind of failure. A missing entry sorts
// as "failed" here, yet reading or removing one is no error, so those tasks must not let it reach
// this table.
TEST(CredentialError, SortingTable) {
    struct Case {
        KeyRingFailure failure;
        const char* code;
        const char* message;
    } cases[] = {
        {KeyRingFailure::Locked, "locked", "The system credential store is locked"},
        {KeyRingFailure::Platform, "unavailable", "The system credential store is unavailable"},
        {KeyRingFailure::NoDefaultStore, "unavailable", "The system credential store is unavailable"},
        {KeyRingFailure::NotSupported, "unavailable", "The system credential store is unavailable"},
        {KeyRingFailure::AttributeTooLong, "invalid-value",
         "The credential is too long for the system credential store"},
        {KeyRingFailure::NoEntry, "failed", "The credential operation failed"},
        {KeyRingFailure::NotText, "failed", "The credential operation failed"},
        {KeyRingFailure::BadData, "failed", "The credential operation failed"},
        {KeyRingFailure::InvalidAttribute, "failed", "The credential operation failed"},
        {KeyRingFailure::Ambiguous, "failed", "The credential operation failed"},
        {KeyRingFailure::Other, "failed", "The credential operation failed"},
    };
    for (const auto& c : cases) {
        Json object = credential_error_to_json(classify_key_ring_error(c.failure));
        // Compares the written text and not just the values, so the order of the keys counts too.
        EXPECT_EQ(object.dump(), Json({{"code", c.code}, {"message", c.message}}).dump());
        EXPECT_EQ(object.dump().rfind("{\"code\":", 0), 0u) << "code comes first";
    }
}

// While access is paused, the code still tells what caused the pause; the message is what differs
// from the first failure.
TEST(CredentialError, PausedRefusalKeepsThePausingKind) {
    EXPECT_EQ(
        credential_error_to_json(refusal::paused(CredentialError::Unavailable)).dump(),
        R"({"code":"unavailable","message":"Credential access is paused; retry explicitly from Settings"})");
    EXPECT_EQ(credential_error_to_json(refusal::locked()).dump(),
              R"({"code":"locked","message":"The system credential store is locked"})");
}

// Calls the access object directly, without dispatcher or events. Each test starts with an empty
// fake and no pause.
class Latch : public ::testing::Test {
  protected:
    // Declared before `access`, whose initialiser uses it.
    std::shared_ptr<FakeState> state = std::make_shared<FakeState>();
    KeyRingAccess access{std::make_unique<FakeKeyRing>(state)};
    CredentialRef ref{"abc", "default", "token"};

    // Makes the fake report a failure as a result, and `nullopt` makes it work again. Faults that
    // throw are set up through `on_call` instead, and they take a different path.
    void fail_with(std::optional<KeyRingFailure> failure) {
        std::lock_guard lock(state->mutex);
        state->fail_with = failure;
    }
};

TEST_F(Latch, WriteReadStatusRemove) {
    // A missing entry is a normal answer here: status says Missing and read gives an empty
    // optional, neither of them an error.
    EXPECT_EQ(access.status_task(ref).value(), CredentialStatus::Missing);
    EXPECT_EQ(access.read_entry_task(ref).value(), std::nullopt);
    ASSERT_TRUE(access.write_entry_task(ref, "s3").has_value());
    EXPECT_EQ(state->entries.at("v1:abc:default:token"), "s3");
    EXPECT_EQ(access.read_entry_task(ref).value(), "s3");
    EXPECT_EQ(access.status_task(ref).value(), CredentialStatus::Configured);
    EXPECT_TRUE(access.remove_entry_task(ref).has_value());
    EXPECT_TRUE(access.remove_entry_task(ref).has_value()) << "removing nothing succeeds";
    EXPECT_EQ(access.status_task(ref).value(), CredentialStatus::Missing);
    // Covers the calls on the missing entry above: finding nothing must not pause access.
    EXPECT_FALSE(access.access_paused_task());
}

TEST_F(Latch, EachAccessFailurePausesWithItsKindUntilRetry) {
    // The three failures sort into locked, unavailable and failed, so the latch is tried with
    // three different kinds.
    for (auto failure : {KeyRingFailure::Locked, KeyRingFailure::Platform, KeyRingFailure::Ambiguous}) {
        base::Error first = classify_key_ring_error(failure);
        fail_with(failure);
        EXPECT_EQ(access.write_entry_task(ref, "v").error(), first);
        // The fake works again from here on, so the refusals that follow can only come from the
        // latch.
        fail_with(std::nullopt);
        int calls = state->calls;
        // Write, read and remove are refused without touching the key ring; the kind stays.
        EXPECT_EQ(access.write_entry_task(ref, "v").error(),
                  refusal::paused(*first.kind.as<CredentialError>()));
        EXPECT_EQ(access.read_entry_task(ref).error(), refusal::paused(*first.kind.as<CredentialError>()));
        EXPECT_EQ(access.remove_entry_task(ref).error(), refusal::paused(*first.kind.as<CredentialError>()));
        // An unchanged call count proves that the three refusals did not reach the key ring, where
        // a locked store might prompt the user again.
        EXPECT_EQ(state->calls, calls);
        EXPECT_TRUE(access.access_paused_task());
        // Status and availability still ask the key ring and leave the latch alone.
        EXPECT_EQ(access.status_task(ref).value(), CredentialStatus::Missing);
        EXPECT_EQ(access.probe_availability_task().value(), StoreAvailability::Available);
        EXPECT_TRUE(access.access_paused_task());
        access.retry_access_task();
        EXPECT_FALSE(access.access_paused_task());
        EXPECT_TRUE(access.write_entry_task(ref, "v").has_value());
        // The write after the retry left an entry behind, and the next round expects status to
        // find none.
        state->entries.clear();
    }
}

TEST_F(Latch, ReadAndRemoveFailuresPauseToo) {
    fail_with(KeyRingFailure::Platform);
    EXPECT_EQ(access.read_entry_task(ref).error(), refusal::unavailable());
    EXPECT_TRUE(access.access_paused_task());
    // Without this retry the remove below would be refused as paused with the kind Unavailable and
    // never meet the locked store.
    access.retry_access_task();
    fail_with(KeyRingFailure::Locked);
    EXPECT_EQ(access.remove_entry_task(ref).error(), refusal::locked());
    // The kind now comes from the failed remove; nothing is left of the earlier Unavailable pause.
    EXPECT_EQ(access.read_entry_task(ref).error(), refusal::paused(CredentialError::Locked));
}

// These failures concern the input and not the store. Pausing on them would block good credentials
// because of one bad one.
TEST_F(Latch, TooLongAndInvalidInputDoNotPause) {
    fail_with(KeyRingFailure::AttributeTooLong);
    EXPECT_EQ(access.write_entry_task(ref, "v").error(), refusal::too_long());
    EXPECT_FALSE(access.access_paused_task());
    fail_with(std::nullopt);
    // Value and reference are both wrong here, so the error returned tells which check runs first.
    // The next call repairs the value, and the reference error appears.
    EXPECT_EQ(access.write_entry_task({"A", "b", "c"}, "").error(), refusal::invalid_value())
        << "the value is looked at first";
    EXPECT_EQ(access.write_entry_task({"A", "b", "c"}, "v").error(), refusal::invalid_reference());
    EXPECT_EQ(access.read_entry_task({"a", "", "c"}).error(), refusal::invalid_reference());
    EXPECT_EQ(access.status_task({"a", "b", "C"}).error(), refusal::invalid_reference());
    EXPECT_FALSE(access.access_paused_task());
}

// Together with the test above this fixes the order of checks for a write: the pause, then the
// value, then the reference.
TEST_F(Latch, PauseIsLookedAtBeforeTheValue) {
    fail_with(KeyRingFailure::Locked);
    (void)access.write_entry_task(ref, "v");
    EXPECT_EQ(access.write_entry_task(ref, "").error(), refusal::paused(CredentialError::Locked));
}

// A locked or unavailable store is an answer for these two calls and not an error. Other failures,
// such as NotText, still come back as errors.
TEST_F(Latch, StatusAndAvailabilityAnswerLockedAndUnavailable) {
    state->locked = true;
    EXPECT_EQ(access.status_task(ref).value(), CredentialStatus::Locked);
    EXPECT_EQ(access.probe_availability_task().value(), StoreAvailability::Locked);
    state->locked = false;
    // `fail_with` stays set for the calls that follow, so one setting serves both the status and
    // the availability check.
    fail_with(KeyRingFailure::NoDefaultStore);
    EXPECT_EQ(access.status_task(ref).value(), CredentialStatus::Unavailable);
    EXPECT_EQ(access.probe_availability_task().value(), StoreAvailability::Unavailable);
    fail_with(KeyRingFailure::NotText);
    EXPECT_EQ(access.status_task(ref).error(), refusal::failed());
    EXPECT_EQ(access.probe_availability_task().error(), refusal::failed());
    fail_with(KeyRingFailure::AttributeTooLong);
    EXPECT_EQ(access.status_task(ref).error(), refusal::too_long());
    EXPECT_FALSE(access.access_paused_task()) << "status and availability never pause";
}

// Whether the probe entry exists makes no difference: being able to ask the store is enough to
// call it available.
TEST_F(Latch, AvailabilityWithAndWithoutTheProbeEntry) {
    EXPECT_EQ(access.probe_availability_task().value(), StoreAvailability::Available);
    state->entries[std::string(PROBE_USER_NAME)] = "x";
    EXPECT_EQ(access.probe_availability_task().value(), StoreAvailability::Available);
}

TEST_F(Latch, AFaultHoldingTheLockLeavesTheBrokenMark) {
    state->on_call = [] { throw std::runtime_error("hook"); };
    // The exception passes through to the caller and is not turned into an error value, but it
    // leaves access paused behind it.
    EXPECT_THROW((void)access.write_entry_task(ref, "v"), std::runtime_error);
    state->on_call = nullptr;
    EXPECT_TRUE(access.access_paused_task());
    // A fault has no key-ring kind to keep, so the pause reports Failed.
    EXPECT_EQ(access.read_entry_task(ref).error(), refusal::paused(CredentialError::Failed));
    // A retry clears the mark left by a fault just as it clears an ordinary pause.
    access.retry_access_task();
    EXPECT_FALSE(access.access_paused_task());
    EXPECT_TRUE(access.write_entry_task(ref, "v").has_value());
}

TEST_F(Latch, BrokenMarkKeepsAnEarlierPause) {
    fail_with(KeyRingFailure::Locked);
    (void)access.write_entry_task(ref, "v");
    fail_with(std::nullopt);
    state->on_call = [] { throw std::runtime_error("hook"); };
    // Status is used because it still asks the key ring during a pause; a write would be refused
    // before it could reach the hook.
    EXPECT_THROW((void)access.status_task(ref), std::runtime_error);
    state->on_call = nullptr;
    // The kind is still Locked. If the fault replaced the earlier pause, this would be Failed and
    // the real cause would be lost.
    EXPECT_EQ(access.write_entry_task(ref, "v").error(), refusal::paused(CredentialError::Locked));
}
