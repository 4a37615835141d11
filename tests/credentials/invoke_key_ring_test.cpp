// The credential commands through one running vantle-invoke against the real gnome-keyring of
// the test environment (its "login" collection, unlocked at start), with secret-tool as an
// independent peer that shows what is stored. These tests lock the shared collection, so they
// hold the "secret_service" resource lock and never run beside each other.

#define SECRET_API_SUBJECT_TO_CHANGE 1
#include "support/isolated_home.hpp"
#include "support/live_harness.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

#include <libsecret/secret.h>

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

using test_support::Exchange;
using test_support::LiveHarness;
using Json = nlohmann::json;

namespace {

// Every helper passes this as the service attribute. Together with a username it picks out a
// credential, so vantle-invoke has to store under the same pair or the cross-checks with
// secret-tool would find nothing.
constexpr const char* SERVICE = "com.meadowfern.glassriver.credentials";
// The collection's D-Bus object path: its Locked property is read here, and the same path is the
// argument of both the lock and the unlock call.
constexpr const char* LOGIN = "/org/freedesktop/secrets/collection/login";
// The password tests/env/with-test-env.sh gives the login keyring.
constexpr const char* LOGIN_PASSWORD = "test-keyring-password";

// Tests compare the whole event list with a vector holding this one element, so a second event, or
// a payload other than null, fails them too.
const Json EVENT = {{"event", "credential-access-changed"}, {"payload", nullptr}};

// The input goes to the tool's standard input, which is where its store command reads the secret.
// Nothing is asserted here; callers that depend on success check exit_code themselves.
test_support::RunResult secret_tool(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), "/usr/bin/secret-tool");
    test_support::RunOptions options;
    options.input = input;
    return test_support::run(args, options);
}

// Returns standard output only, so an absent item reads as "". The text needs no trimming:
// secret-tool adds a newline only when it writes to a terminal.
std::string lookup(const std::string& user_name) {
    return secret_tool({"lookup", "service", SERVICE, "username", user_name}).out;
}

// The result is dropped on purpose: TearDown clears every field name after each test, and most of
// them were not stored by the test that just ended.
void clear(const std::string& user_name) {
    secret_tool({"clear", "service", SERVICE, "username", user_name});
}

// gdbus prints the property as text such as (<true>,), so a search for "true" is enough. A call
// that fails prints no value on standard output and so counts as not locked.
bool login_locked() {
    auto reply = test_support::run(
        {"/usr/bin/gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path", LOGIN,
         "--method", "org.freedesktop.DBus.Properties.Get", "org.freedesktop.Secret.Collection", "Locked"});
    return reply.out.find("true") != std::string::npos;
}

// Lock takes an array of object paths, hence the ['...'] text that gdbus parses into one. A failed
// ASSERT leaves this function only; the calling test records the failure and runs on.
void lock_login() {
    auto reply =
        test_support::run({"/usr/bin/gdbus", "call", "--session", "--dest", "org.freedesktop.secrets",
                           "--object-path", "/org/freedesktop/secrets", "--method",
                           "org.freedesktop.Secret.Service.Lock", std::string("['") + LOGIN + "']"});
    ASSERT_EQ(reply.exit_code, 0) << reply.err;
    // Lock may answer without an error and still not have locked the collection, since its reply
    // lists what was locked. The property is therefore read back.
    ASSERT_TRUE(login_locked());
}

// The Secret Service's own Unlock needs a prompt, which cannot appear on the test bus; gnome-keyring
// takes the password directly through its private interface, over a session opened here.
void unlock_login() {
    GError* error = nullptr;
    // The session has to be open before a secret can be encoded, because the encoded form names
    // the session it belongs to.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    ASSERT_NE(service, nullptr) << (error ? error->message : "");
    SecretValue* password = secret_value_new(LOGIN_PASSWORD, -1, "text/plain");
    // The result is a floating GVariant of type (oayays): session path, parameters, value and
    // content type. The "@" in the call's format string takes it over as it stands, so it is not
    // released here.
    GVariant* secret = secret_service_encode_dbus_secret(service, password);
    secret_value_unref(password);
    // A D-Bus error, or no answer within 10 seconds, gives a null reply and fills in the error,
    // whose message the assertion below prints.
    GVariant* reply = g_dbus_connection_call_sync(
        g_dbus_proxy_get_connection(G_DBUS_PROXY(service)), "org.freedesktop.secrets",
        "/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
        "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", LOGIN, secret), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    // Released only after the call, because the connection used for it comes from this proxy and
    // the secret was encoded for its session.
    g_object_unref(service);
    ASSERT_NE(reply, nullptr) << (error ? error->message : "");
    g_variant_unref(reply);
    ASSERT_FALSE(login_locked());
}

// The array form of a reference: integration, profile, field. The first two are fixed, so tests
// differ only in the field.
Json ref(const std::string& field) {
    return Json::array({"vtest", "default", field});
}
// The username attribute under which the entry for ref(field) is stored: ref("token") is found as
// v1:vtest:default:token. The two helpers must change together.
std::string user(const std::string& field) {
    return "v1:vtest:default:" + field;
}
// The envelope of a successful answer. Commands without a result give ok(nullptr), and so does a
// read that finds no entry.
Json ok(const Json& value) {
    return {{"ok", value}};
}
// The envelope of a refusal by the credential code. Arguments that do not decode answer
// differently, with a plain string under "error".
Json failure(const std::string& code, const std::string& message) {
    return {{"error", {{"code", code}, {"message", message}}}};
}
// While access is paused this message replaces the store's own, but the code stays that of the
// failure that caused the pause, such as "locked" or "unavailable". Comparing the message is how
// the tests tell the two refusals apart.
const std::string PAUSED = "Credential access is paused; retry explicitly from Settings";

// Each test creates its harness as a local, so it is destroyed before TearDown touches the
// collection, while the home directory is a member and outlives both.
class KeyRing : public ::testing::Test {
  protected:
    // A skip here keeps the test body from running, but googletest still calls TearDown, which is
    // why that one looks at the variable again before it asks for the lock state.
    void SetUp() override {
        if (!std::getenv("TEST_ENV_DIR"))
            GTEST_SKIP() << "needs tests/env/with-test-env.sh (its gnome-keyring)";
    }
    void TearDown() override {
        // Leave the shared collection as the environment made it, whatever failed.
        if (std::getenv("TEST_ENV_DIR") && login_locked())
            unlock_login();
        // This comes after the unlock, since items in a locked collection cannot be removed
        // without a prompt. The list has to name every field that a test stores in the shared
        // collection, or the entry stays behind for the next test.
        for (const char* field : {"token", "locked", "twice", "other", "bytes"})
            clear(user(field));
    }
    test_support::TempDir home{"vantle-keyring"};
};

} // namespace

// Walks one entry through its whole life. Write, read and remove each send one event, even when
// they find nothing; status and availability send none.
TEST_F(KeyRing, WriteReadStatusRemoveAgreeWithSecretTool) {
    LiveHarness harness(home.path);
    Exchange write = harness.call("credential_write", {{"reference", ref("token")}, {"value", "s3"}});
    EXPECT_EQ(write.answer, ok(nullptr));
    EXPECT_EQ(write.events, std::vector<Json>{EVENT});
    EXPECT_EQ(lookup(user("token")), "s3");
    // The label names the entry, not the secret. (Whether an "xdg:schema" attribute shows is no
    // witness of what was sent: gnome-keyring reports one of its own on the first item of a fresh
    // collection, also for items secret-tool makes without it.)
    std::string listed = secret_tool({"search", "--all", "service", SERVICE, "username", user("token")}).out +
                         secret_tool({"search", "--all", "service", SERVICE, "username", user("token")}).err;
    // Both output streams were joined above, so the check does not depend on which of them the
    // tool uses for attributes and which for the label.
    EXPECT_NE(listed.find("attribute.username = v1:vtest:default:token"), std::string::npos) << listed;
    EXPECT_NE(listed.find("label = Vantle credential v1:vtest:default:token"), std::string::npos) << listed;

    // The object form must lead to the same entry as ref("token"), and the unknown member "extra"
    // must not get it refused.
    Json object_form = {
        {"integrationId", "vtest"}, {"profileId", "default"}, {"field", "token"}, {"extra", true}};
    Exchange read = harness.call("credential_read", {{"reference", object_form}});
    EXPECT_EQ(read.answer, ok("s3"));
    EXPECT_EQ(read.events, std::vector<Json>{EVENT});
    Exchange status = harness.call("credential_status", {{"reference", ref("token")}});
    EXPECT_EQ(status.answer, ok("configured"));
    EXPECT_TRUE(status.events.empty());
    Exchange remove = harness.call("credential_remove", {{"reference", ref("token")}});
    EXPECT_EQ(remove.answer, ok(nullptr));
    EXPECT_EQ(remove.events, std::vector<Json>{EVENT});
    EXPECT_EQ(lookup(user("token")), "");
    // From here on the entry is gone. Status calls it "missing", while a read answers null and a
    // second remove succeeds, so absence is not treated as an error.
    EXPECT_EQ(harness.call("credential_status", {{"reference", ref("token")}}).answer, ok("missing"));
    Exchange missing = harness.call("credential_read", {{"reference", ref("token")}});
    EXPECT_EQ(missing.answer, ok(nullptr));
    EXPECT_EQ(missing.events, std::vector<Json>{EVENT});
    EXPECT_EQ(harness.call("credential_remove", {{"reference", ref("token")}}).answer, ok(nullptr));
    // The read and the remove that found nothing must not have paused access.
    EXPECT_EQ(harness.call("credential_access_paused").answer, ok(false));
    Exchange available = harness.call("credential_store_availability");
    EXPECT_EQ(available.answer, ok("available"));
    EXPECT_TRUE(available.events.empty());
}

// Covers two kinds of refusal: values the command rejects after decoding, which carry a code, and
// arguments that do not decode at all.
TEST_F(KeyRing, InvalidInputIsRefusedBeforeTheKeyRing) {
    LiveHarness harness(home.path);
    Exchange empty =
        harness.call("credential_write", {{"reference", Json::array({"A", "b", "c"})}, {"value", ""}});
    EXPECT_EQ(empty.answer, failure("invalid-value", "Credential value is invalid"));
    EXPECT_EQ(empty.events, std::vector<Json>{EVENT});
    // One part of 65 characters is enough to refuse the whole reference, although the other two
    // parts and the value are fine.
    Exchange long_part = harness.call(
        "credential_write", {{"reference", Json::array({std::string(65, 'a'), "b", "c"})}, {"value", "v"}});
    EXPECT_EQ(long_part.answer, failure("invalid-reference", "Credential reference is invalid"));
    // The number fails while the arguments are decoded, before the command runs. The error is
    // therefore a bare string, and no event is sent.
    Exchange numeric = harness.call(
        "credential_write",
        {{"reference", {{"integrationId", "a"}, {"profileId", 5}, {"field", "c"}}}, {"value", "v"}});
    EXPECT_EQ(
        numeric.answer,
        (Json{{"error", "invalid args `reference` for command `credential_write`: invalid type: integer `5`, "
                        "expected a string"}}));
    EXPECT_TRUE(numeric.events.empty());
    // Refused input says nothing about the state of the store, so none of the three calls may
    // pause access.
    EXPECT_EQ(harness.call("credential_access_paused").answer, ok(false));
}

TEST_F(KeyRing, LockedCollectionPausesAccessUntilRetry) {
    LiveHarness harness(home.path);
    // The set-up happens before the lock, as in a running editor.
    ASSERT_EQ(harness.call("credential_status", {{"reference", ref("locked")}}).answer, ok("missing"));
    lock_login();

    // The first write reaches the locked store and gets its message. That failure sets the pause,
    // so the same write repeated is turned away with PAUSED; both send the event.
    Exchange first = harness.call("credential_write", {{"reference", ref("locked")}, {"value", "v"}});
    EXPECT_EQ(first.answer, failure("locked", "The system credential store is locked"));
    EXPECT_EQ(first.events, std::vector<Json>{EVENT});
    Exchange second = harness.call("credential_write", {{"reference", ref("locked")}, {"value", "v"}});
    EXPECT_EQ(second.answer, failure("locked", PAUSED));
    EXPECT_EQ(second.events, std::vector<Json>{EVENT});
    EXPECT_EQ(harness.call("credential_access_paused").answer, ok(true));
    // Status and availability still answer during the pause, and they report the lock instead of
    // the PAUSED refusal.
    EXPECT_EQ(harness.call("credential_status", {{"reference", ref("locked")}}).answer, ok("locked"));
    EXPECT_EQ(harness.call("credential_store_availability").answer, ok("locked"));
    EXPECT_TRUE(login_locked()) << "status and availability never unlock";

    unlock_login();
    // Unlocking the collection from outside does not end the pause; only the retry command below
    // does. The value "v" is thus never stored, and "after" is the first one to arrive.
    EXPECT_EQ(harness.call("credential_write", {{"reference", ref("locked")}, {"value", "v"}}).answer,
              failure("locked", PAUSED))
        << "still paused after the unlock";
    EXPECT_EQ(harness.call("credential_retry_access").answer, ok(nullptr));
    EXPECT_EQ(harness.call("credential_write", {{"reference", ref("locked")}, {"value", "after"}}).answer,
              ok(nullptr));
    EXPECT_EQ(lookup(user("locked")), "after");
    EXPECT_EQ(harness.call("credential_read", {{"reference", ref("locked")}}).answer, ok("after"));
}

// Status comes first and must not pause access: the read after it still gets the store's own
// message.
TEST_F(KeyRing, LockedCollectionRefusesReadAndRemoveToo) {
    LiveHarness harness(home.path);
    ASSERT_EQ(harness.call("credential_write", {{"reference", ref("locked")}, {"value", "kept"}}).answer,
              ok(nullptr));
    lock_login();
    EXPECT_EQ(harness.call("credential_status", {{"reference", ref("locked")}}).answer, ok("locked"));
    EXPECT_EQ(harness.call("credential_read", {{"reference", ref("locked")}}).answer,
              failure("locked", "The system credential store is locked"));
    // The failed read has paused access. Without this retry the remove would be answered with
    // PAUSED and would not show how it meets the lock itself.
    EXPECT_EQ(harness.call("credential_retry_access").answer, ok(nullptr));
    EXPECT_EQ(harness.call("credential_remove", {{"reference", ref("locked")}}).answer,
              failure("locked", "The system credential store is locked"));
    // Needed before the lookup, which could not read the value out of a locked collection.
    unlock_login();
    EXPECT_EQ(lookup(user("locked")), "kept") << "nothing was removed";
}

// The item carries a foreign label and was stored before the harness started, so it can be found
// only by its service and username attributes. A write to the same reference must then change what
// secret-tool reads.
TEST_F(KeyRing, ItemMadeByAnotherToolIsFound) {
    ASSERT_EQ(secret_tool({"store", "--label=made elsewhere", "service", SERVICE, "username", user("other")},
                          "peer")
                  .exit_code,
              0);
    LiveHarness harness(home.path);
    EXPECT_EQ(harness.call("credential_read", {{"reference", ref("other")}}).answer, ok("peer"));
    EXPECT_EQ(harness.call("credential_write", {{"reference", ref("other")}, {"value", "ours"}}).answer,
              ok(nullptr));
    EXPECT_EQ(lookup(user("other")), "ours");
}

TEST_F(KeyRing, TwoMatchingItemsFailAndPause) {
    LiveHarness harness(home.path);
    ASSERT_EQ(harness.call("credential_write", {{"reference", ref("twice")}, {"value", "one"}}).answer,
              ok(nullptr));
    // The extra attribute makes this a second item; with equal attributes secret-tool would have
    // replaced the first. A search by service and username alone now matches both.
    ASSERT_EQ(
        secret_tool({"store", "--label=second", "service", SERVICE, "username", user("twice"), "more", "x"},
                    "two")
            .exit_code,
        0);
    // With "one" and "two" both matching, the read fails instead of choosing, and the failure
    // pauses access just as a locked store does.
    Exchange read = harness.call("credential_read", {{"reference", ref("twice")}});
    EXPECT_EQ(read.answer, failure("failed", "The credential operation failed"));
    EXPECT_EQ(read.events, std::vector<Json>{EVENT});
    EXPECT_EQ(harness.call("credential_access_paused").answer, ok(true));
    EXPECT_EQ(harness.call("credential_status", {{"reference", ref("twice")}}).answer,
              failure("failed", "The credential operation failed"));
    // Naming the extra attribute limits this to the second item; TearDown clears the entry that
    // the harness wrote.
    secret_tool({"clear", "service", SERVICE, "username", user("twice"), "more", "x"});
}

// The bytes 0xff and 0xfe never occur in UTF-8, so the item is found but its value cannot be
// answered as a JSON string. It must fail, not come back altered or as null.
TEST_F(KeyRing, SecretThatIsNotTextFails) {
    ASSERT_EQ(
        secret_tool({"store", "--label=bytes", "service", SERVICE, "username", user("bytes")}, "\xff\xfe")
            .exit_code,
        0);
    LiveHarness harness(home.path);
    EXPECT_EQ(harness.call("credential_read", {{"reference", ref("bytes")}}).answer,
              failure("failed", "The credential operation failed"));
}

namespace {

// A session bus of its own with no Secret Service on it and no service activation.
class EmptyBus {
  public:
    // The configuration names no service directory, so the daemon cannot start a Secret Service on
    // demand. The policy lets any client own any name, which OwnKeyRing needs to claim
    // org.freedesktop.secrets on this bus.
    explicit EmptyBus(const std::filesystem::path& dir) {
        auto config = dir / "bus.conf";
        std::ofstream(config)
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:path="
            << (dir / "bus").string()
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
               "<allow own=\"*\"/></policy></busconfig>\n";
        base::process::SpawnOptions options;
        options.program = "/usr/bin/dbus-daemon";
        // --nofork keeps the daemon the direct child that m_daemon controls, and --print-address=1
        // writes the address to standard output, which is the pipe read below.
        options.argv = {options.program, "--config-file=" + config.string(), "--nofork", "--nopidfile",
                        "--print-address=1"};
        options.stdout_mode = base::process::Stdio::Pipe;
        auto child = base::process::spawn(options);
        if (!child)
            throw std::runtime_error(child.error().message);
        m_daemon.emplace(std::move(*child));
        // The daemon prints its address once it listens.
        std::string out;
        // At most 100 polls of up to 100 ms each, so about 10 seconds. Output may arrive in
        // pieces, hence the search for the newline after each read.
        for (int i = 0; i < 100 && out.find('\n') == std::string::npos; ++i) {
            pollfd p{m_daemon->stdout_pipe().get(), POLLIN, 0};
            ::poll(&p, 1, 100);
            (void)base::process::read_available(m_daemon->stdout_pipe().get(), out);
        }
        // If nothing was printed the address stays empty, which is why the tests assert that it is
        // not before they go on.
        address = out.substr(0, out.find('\n'));
    }
    std::string address;

  private:
    std::optional<base::process::Child> m_daemon; // killed and reaped when the test ends
};

} // namespace

TEST_F(KeyRing, NoSecretServiceIsUnavailableForTheWholeProcess) {
    // Declared before the harness so that it is destroyed after it; the bus has to last as long as
    // its client.
    EmptyBus bus(home.path);
    ASSERT_FALSE(bus.address.empty());
    LiveHarness harness(home.path, {{"DBUS_SESSION_BUS_ADDRESS", bus.address}});
    // Asking for availability reports the missing service without pausing, so the write below
    // still gets the store's message.
    EXPECT_EQ(harness.call("credential_store_availability").answer, ok("unavailable"));
    Exchange write = harness.call("credential_write", {{"reference", ref("token")}, {"value", "v"}});
    EXPECT_EQ(write.answer, failure("unavailable", "The system credential store is unavailable"));
    EXPECT_EQ(write.events, std::vector<Json>{EVENT});
    // Retry succeeds and lifts the pause, but it brings no service: the next write fails with the
    // store's message again and sets a new pause, which the read at the end runs into.
    EXPECT_EQ(harness.call("credential_retry_access").answer, ok(nullptr));
    EXPECT_EQ(harness.call("credential_write", {{"reference", ref("token")}, {"value", "v"}}).answer,
              failure("unavailable", "The system credential store is unavailable"));
    EXPECT_EQ(harness.call("credential_status", {{"reference", ref("token")}}).answer, ok("unavailable"));
    EXPECT_EQ(harness.call("credential_read", {{"reference", ref("token")}}).answer,
              failure("unavailable", PAUSED));
}

// Here not even a bus can be reached, because the address names a socket that the test never
// creates. On EmptyBus the bus answers and only the service is absent; callers see "unavailable"
// in both cases.
TEST_F(KeyRing, NoSessionBusIsUnavailable) {
    LiveHarness harness(home.path,
                        {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.path / "no-bus").string()},
                         {"DISPLAY", std::nullopt}});
    EXPECT_EQ(harness.call("credential_store_availability").answer, ok("unavailable"));
    EXPECT_EQ(harness.call("credential_read", {{"reference", ref("token")}}).answer,
              failure("unavailable", "The system credential store is unavailable"));
}

namespace {

// A gnome-keyring of the test's own on its own bus, so that the test may stop it.
class OwnKeyRing {
  public:
    OwnKeyRing(const std::filesystem::path& dir, const std::string& bus_address) {
        std::filesystem::create_directories(dir / "data");
        std::filesystem::create_directories(dir / "run");
        // Mode 0700, which the XDG base directory specification demands of a runtime directory.
        std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
        base::process::SpawnOptions options;
        options.program = "/usr/bin/gnome-keyring-daemon";
        // --foreground keeps the daemon a direct child, so that stop() signals the right process.
        // --unlock makes it read the login password from standard input.
        options.argv = {options.program, "--foreground", "--unlock", "--components=secrets"};
        options.environment =
            test_support::IsolatedHome::env_for(dir, {{"DBUS_SESSION_BUS_ADDRESS", bus_address},
                                                      {"XDG_RUNTIME_DIR", (dir / "run").string()},
                                                      {"DISPLAY", std::nullopt}});
        options.stdin_mode = base::process::Stdio::Pipe;
        options.stdout_mode = base::process::Stdio::Null;
        options.stderr_mode = base::process::Stdio::Null;
        auto child = base::process::spawn(options);
        if (!child)
            throw std::runtime_error(child.error().message);
        m_daemon.emplace(std::move(*child));
        std::string password = "own-test-password";
        (void)!::write(m_daemon->stdin_pipe().get(), password.data(), password.size());
        // Closing the pipe marks the end of the password; the daemon reads up to end of file and
        // would otherwise keep waiting. No newline is sent, as it would count as part of the
        // password.
        m_daemon->stdin_pipe().reset();
        // Waits up to 100 rounds with 100 ms pauses and then gives up silently, so the test
        // asserts ready() itself.
        for (int i = 0; i < 100 && !ready(bus_address); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The question goes to the bus daemon, not to the Secret Service, so it gets an answer whether
    // or not the name has an owner yet.
    static bool ready(const std::string& bus_address) {
        test_support::RunOptions options;
        options.env = {{"DBUS_SESSION_BUS_ADDRESS", bus_address}};
        auto reply =
            test_support::run({"/usr/bin/gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                               "--object-path", "/org/freedesktop/DBus", "--method",
                               "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.secrets"},
                              options);
        return reply.out.find("true") != std::string::npos;
    }
    // Waiting for the exit matters: a daemon still shutting down might answer the test's next
    // call.
    void stop() {
        (void)m_daemon->signal(SIGTERM);
        (void)m_daemon->wait_for(std::chrono::seconds(10));
    }

  private:
    std::optional<base::process::Child> m_daemon; // killed and reaped when the test ends
};

} // namespace

TEST_F(KeyRing, ServiceThatGoesAwayIsUnavailable) {
    EmptyBus bus(home.path);
    ASSERT_FALSE(bus.address.empty());
    OwnKeyRing key_ring(home.path / "keyring", bus.address);
    ASSERT_TRUE(OwnKeyRing::ready(bus.address));
    LiveHarness harness(home.path, {{"DBUS_SESSION_BUS_ADDRESS", bus.address}});
    // The write and the read prove that the harness has a working connection, so the failures
    // after the stop come from losing the service and not from never having found it.
    ASSERT_EQ(harness.call("credential_write", {{"reference", ref("token")}, {"value", "v"}}).answer,
              ok(nullptr));
    ASSERT_EQ(harness.call("credential_read", {{"reference", ref("token")}}).answer, ok("v"));

    key_ring.stop();
    EXPECT_EQ(harness.call("credential_read", {{"reference", ref("token")}}).answer,
              failure("unavailable", "The system credential store is unavailable"));
    EXPECT_EQ(harness.call("credential_status", {{"reference", ref("token")}}).answer, ok("unavailable"));
    EXPECT_EQ(harness.call("credential_store_availability").answer, ok("unavailable"));
    // Lifts the pause set by the failed read. The write below therefore tries the store again and
    // gets its message, not PAUSED.
    EXPECT_EQ(harness.call("credential_retry_access").answer, ok(nullptr));
    EXPECT_EQ(harness.call("credential_write", {{"reference", ref("token")}, {"value", "v"}}).answer,
              failure("unavailable", "The system credential store is unavailable"));
}
