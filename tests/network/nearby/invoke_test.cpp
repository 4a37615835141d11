// nearby_announce through the real command harness, with a system bus on which no mDNS daemon
// runs: every refusal that must come before network work comes without touching it, and a
// list that passes the checks reaches the network and fails there.
#include "network/nearby/live_child.hpp"
#include "network/watchdog.hpp"
#include "support/invoke.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Feeds a table of nearby_announce calls to one harness run, a JSON line per row, and matches the
// answers to the rows by position. BareBus supplies the system bus address for that run and has to
// stay alive until it ends. Several rows break two rules at once, so the error that comes back
// shows which check runs first: decoding, then the window, then each tag's shape, then the count,
// then the network. Tags come from zero-padded hex numbers, so tag(3) is 31 zeros and a 3.
std::string tag(int n) {
    char text[33];
    std::snprintf(text, sizeof text, "%032x", n);
    return text;
}

// A bus of our own that nobody serves Avahi on.
class BareBus {
  public:
    // The daemon is told to print its address on descriptor 1, the pipe that LiveChild reads.
    BareBus() : m_folder("nearby-bus") {
        m_daemon.emplace(nearby_test::LiveChild::start(
            {.argv = {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                      "--address=unix:path=" + (m_folder.path / "bus").string(), "--print-address=1"},
             .piped_stdin = false}));
        // Waiting for the address also waits for the bus to be up. If none comes and the
        // constructor throws, ~BareBus does not run, but the members are still destroyed and the
        // dropped child is killed.
        auto address = m_daemon->read_line(30s);
        if (!address)
            throw std::runtime_error("the bus did not start");
        m_address = *address;
    }
    ~BareBus() { m_daemon->stop(); }
    const std::string& address() const { return m_address; }

  private:
    // Declared before the daemon so that it is destroyed after it: the socket's folder must
    // outlast the process using it.
    test_support::TempDir m_folder;
    std::optional<nearby_test::LiveChild> m_daemon;
    std::string m_address;
};

} // namespace

TEST(NearbyAnnounceInvoke, ChecksComeInOrderAndBeforeTheNetwork) {
    // Leaves room for the 30 s wait for the bus and the harness's own 60 s limit, so those report
    // first.
    nearby_test::Watchdog watchdog("the check table", 120s);
    BareBus bus;
    // One more than the eight allowed, all distinct, since repeats do not count towards the limit:
    // nine copies of tag(3) get as far as the network.
    std::vector<std::string> nine;
    for (int n = 1; n <= 9; ++n)
        nine.push_back(tag(n));
    std::vector<std::string> nine_then_bad = nine;
    // Ten tags with a bad one last. The answer names the shape, so the whole list is checked for
    // shape before it is counted.
    nine_then_bad.push_back("ABCDEF0123456789ABCDEF0123456789");

    const std::string not_editor = "Only the editor finds people nearby.";
    const std::string bad_tag = "A room's tag must be 32 lowercase hex digits.";
    const std::string too_many = "At most 8 rooms are announced at once.";
    const std::string prefix = "invalid args `tags` for command `nearby_announce`: ";
    struct Case {
        const char* what;
        std::string label;
        Json args;
        Json answer;
    } cases[] = {
        {"window first, even with bad tags", "permission", {{"tags", {"ABC"}}}, {{"error", not_editor}}},
        {"window first, even with too many", "permission", {{"tags", nine}}, {{"error", not_editor}}},
        {"decoding before the window",
         "permission",
         {{"tags", "x"}},
         {{"error", prefix + "invalid type: string \"x\", expected a sequence"}}},
        {"a list that is not a list",
         "main",
         {{"tags", "x"}},
         {{"error", prefix + "invalid type: string \"x\", expected a sequence"}}},
        {"a tag that is not a string",
         "main",
         {{"tags", {tag(1), 5}}},
         {{"error", prefix + "invalid type: integer `5`, expected a string"}}},
        {"no tags",
         "main",
         Json::object(),
         {{"error", prefix + "command nearby_announce missing required key tags"}}},
        {"shape before count", "main", {{"tags", nine_then_bad}}, {{"error", bad_tag}}},
        {"capital letters", "main", {{"tags", {"ABCDEF0123456789ABCDEF0123456789"}}}, {{"error", bad_tag}}},
        {"31 digits", "main", {{"tags", {tag(1).substr(1)}}}, {{"error", bad_tag}}},
        {"33 digits", "main", {{"tags", {tag(1) + "0"}}}, {{"error", bad_tag}}},
        {"nine distinct", "main", {{"tags", nine}}, {{"error", too_many}}},
        {"nothing to announce starts nothing", "main", {{"tags", Json::array()}}, {{"ok", Json::array()}}},
        {"nine copies of one pass the checks",
         "main",
         {{"tags", std::vector<std::string>(9, tag(3))}},
         {{"error", "The local network could not be reached: Daemon not running"}}},
    };
    // dump() without an indent writes no line breaks, so each request stays on one line.
    std::string input;
    for (const auto& c : cases)
        input += Json{{"cmd", "nearby_announce"}, {"args", c.args}, {"label", c.label}}.dump() + "\n";
    test_support::TempDir home("nearby-invoke");
    auto run = test_support::run_harness(
        input, {.home = home.path, .env = {{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}}, .timeout_ms = 60000});
    ASSERT_FALSE(run.result.timed_out);
    // A refused command is an answer like any other; the harness still exits with 0.
    EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
    // Must hold before the loop below indexes the lines by row.
    ASSERT_EQ(run.lines.size(), std::size(cases)) << run.result.out << run.result.err;
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(run.lines[i], cases[i].answer) << cases[i].what;
}
