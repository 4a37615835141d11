// render_web_page and cancel_web_page_render through vantle-invoke, which has no display, in a
// network of the test's own (private_network.hpp) whose hosts file names private.test as
// 10.0.0.5: every check before the page view answers here.
#include "network/http/private_network.hpp"
#include "network/watchdog.hpp"
#include "support/live_harness.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

Json render_args(const std::string& url, Json extra = Json::object()) {
    Json request{{"id", "r1"},
                 {"url", url},
                 {"width", 800},
                 {"height", 600},
                 {"settleScript", "({ready:true,changes:0,document:1})"},
                 {"snapshotScript", "({url:location.href})"}};
    // Keys in extra replace the ones above or join them: {"width", "800"} turns the number into a
    // string, and {"typedLocal", true} adds a field that the plain request leaves out.
    request.update(extra);
    return Json{{"request", request}};
}

const char* NOT_PUBLIC =
    "Only public web pages can be rendered: addresses on this computer or its network are refused";

} // namespace

TEST(RenderInvoke, ChecksBeforeThePageView) {
    test_support::TempDir folder("render-invoke");
    // A non-empty answer is the reason the network could not be set up; the test is then skipped
    // with that text rather than failed.
    auto why = http_test::enter_private_network(folder);
    if (!why.empty())
        GTEST_SKIP() << why;
    nearby_test::Watchdog watchdog("render checks", 120s);
    // The home lies inside the temp folder. The folder is declared first, so it is destroyed after
    // the harness that uses it.
    test_support::LiveHarness harness((folder.path / "home").string());
    struct Case {
        Json args;
        Json answer;
    };
    const Case cases[] = {
        {render_args("file:///etc/hosts"), {{"error", "Only web pages can be rendered"}}},
        {render_args("plain words"), {{"error", "Not a web address: relative URL without a base"}}},
        {render_args("http://exa mple.com/"), {{"error", "Not a web address: invalid domain character"}}},
        {render_args("http://192.168.1.10/"), {{"error", NOT_PUBLIC}}},
        {render_args("http://localhost/"), {{"error", NOT_PUBLIC}}},
        {render_args("http://localhost/", {{"typedLocal", false}}), {{"error", NOT_PUBLIC}}},
        {render_args("http://private.test/"), {{"error", NOT_PUBLIC}}},
        {render_args("http://private.test/", {{"typedLocal", true}}), {{"error", NOT_PUBLIC}}},
        {render_args("http://127.0.0.1:9/"), {{"error", NOT_PUBLIC}}},
        // Past every check, the page view needs a display.
        {render_args("http://localhost:9/", {{"typedLocal", true}}),
         {{"error", "Could not open the page: no display"}}},
        {render_args("http://127.0.0.1:9/", {{"typedLocal", true}}),
         {{"error", "Could not open the page: no display"}}},
        {render_args("http://public.test/"), {{"error", "Could not open the page: no display"}}},
        {render_args("http://plan.example/", {{"width", "800"}}),
         {{"error", "invalid args `request` for command `render_web_page`: invalid type: string \"800\", "
                    "expected f64"}}},
        {Json{{"id", "nobody"}}, {{"ok", nullptr}}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // The shape of the arguments picks the command: only a render has a "request" key, so the
        // last case, a bare id that no render holds, goes to the cancel command and expects a null
        // ok.
        const char* command = c.args.contains("request") ? "render_web_page" : "cancel_web_page_render";
        auto exchange = harness.call(command, c.args);
        // The whole answer is compared, so an extra key or a changed word in the error fails the
        // case.
        EXPECT_EQ(exchange.answer, c.answer) << i << ": " << c.args.dump();
    }
}
