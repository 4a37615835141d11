// reveal_item_in_dir through the real command harness on the test's private session bus: a
// FileManager1 stand-in owned by this test process receives the items' URIs; without it the
// recording stand-in launcher gets the item's folder.
#include "support/invoke.hpp"
#include "support/temp_dir.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The argument types here, an array of strings and one string, must agree with the format on_call
// unpacks.
constexpr const char* INTROSPECTION = R"(<node><interface name="org.freedesktop.FileManager1">
<method name="ShowItems"><arg type="as" name="uris" direction="in"/><arg type="s" name="startup_id" direction="in"/></method>
</interface></node>)";

// Owns org.freedesktop.FileManager1 on the session bus from a thread of its own and records the
// URIs of each ShowItems call.
class FileManagerStandIn {
  public:
    // Returns once the name is owned or the wait has run out, so callers must check owned() before
    // relying on it. The context and the loop are made before the thread starts, because both
    // threads use them.
    FileManagerStandIn() {
        m_context = g_main_context_new();
        m_loop = g_main_loop_new(m_context, FALSE);
        m_thread = std::thread([this] {
            // GDBus delivers callbacks to the context that is thread-default at registration.
            // Without this push they would go to the global default context, which nothing here
            // runs.
            g_main_context_push_thread_default(m_context);
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
            GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
            static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
            // The object is registered before the name is requested, so a caller that sees the
            // name appear also finds the object behind it.
            guint object = g_dbus_connection_register_object(
                bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this, nullptr, nullptr);
            guint owner =
                g_bus_own_name_on_connection(bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
                                             on_acquired, nullptr, this, nullptr);
            g_main_loop_run(m_loop);
            // The name is given up first, and the flush below pushes the release out to the bus
            // before the thread ends. The test depends on this: its second call must find no
            // owner.
            g_bus_unown_name(owner);
            g_dbus_connection_unregister_object(bus, object);
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
            g_dbus_node_info_unref(node);
            g_main_context_pop_thread_default(m_context);
        });
        // Watchdog: 30 s for the name.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!m_owned && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~FileManagerStandIn() {
        // Quits from inside the loop's own thread. The source returns G_SOURCE_REMOVE, so it runs
        // once.
        g_main_context_invoke(
            m_context,
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            m_loop);
        // The thread still uses the loop and the context while it winds down, so both are released
        // after the join.
        m_thread.join();
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
    }
    bool owned() const { return m_owned; }
    // Returns a copy made under the lock, since on_call appends from the loop's thread.
    std::vector<std::vector<std::string>> calls() {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

  private:
    static void on_acquired(GDBusConnection*, const gchar*, gpointer self) {
        // The constructor polls this flag from another thread, which is why it is atomic.
        static_cast<FileManagerStandIn*>(self)->m_owned = true;
    }
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        auto* me = static_cast<FileManagerStandIn*>(self);
        if (g_strcmp0(method, "ShowItems") == 0) {
            GVariantIter* iter = nullptr;
            const gchar* startup = nullptr;
            // The iterator is allocated by this call and must be freed. The strings taken with &
            // are borrowed from the parameters, so each one is copied into the vector.
            g_variant_get(parameters, "(as&s)", &iter, &startup);
            std::vector<std::string> uris;
            const gchar* uri = nullptr;
            while (g_variant_iter_next(iter, "&s", &uri))
                uris.emplace_back(uri);
            g_variant_iter_free(iter);
            // The lock ends with this block, before the reply is sent. The record is thus in place
            // by the time the caller has its answer, and the test can read it straight after the
            // harness returns.
            std::lock_guard lock(me->m_mutex);
            me->m_calls.push_back(std::move(uris));
        }
        // A null value is an empty reply. It is sent for any method, as a caller left without one
        // would wait until its timeout.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_owned = false;
    std::mutex m_mutex;
    std::vector<std::vector<std::string>> m_calls;
};

Json reveal(const fs::path& home, const fs::path& bin, const fs::path& records, const std::string& path) {
    Json line{{"cmd", "plugin:opener|reveal_item_in_dir"}, {"args", {{"paths", {path}}}}, {"label", "main"}};
    auto run = test_support::run_harness(
        line.dump() + "\n",
        {.home = home, .env = {{"PATH", bin.string()}, {"OPENER_RECORD_DIR", records.string()}}});
    EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
    // No answer at all becomes a JSON null, so the caller's comparison fails with a readable
    // message instead of reading past the end.
    return run.lines.empty() ? Json() : run.lines[0];
}

} // namespace

TEST(RevealItemInDir, TheFileManagerGetsTheFilesUriAndWithoutOneTheFolderOpens) {
    test_support::TempDir home("vantle-reveal");
    test_support::TempDir bin("vantle-reveal-bin");
    test_support::TempDir records("vantle-reveal-rec");
    fs::copy_file(fs::path(VANTLE_BIN_DIR) / "opener-stub", bin.path / "xdg-open");
    // The blank in the folder's name makes the URI differ from the path, so the test can tell
    // which of the two was handed over.
    const fs::path file = home.path / "a folder" / "notes.txt";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
    {
        // Lives to the end of this block; its destructor releases the bus name, which sets up the
        // second half of the test.
        FileManagerStandIn manager;
        ASSERT_TRUE(manager.owned());
        EXPECT_EQ(reveal(home.path, bin.path, records.path, file.string()), Json::parse(R"({"ok":null})"));
        auto calls = manager.calls();
        ASSERT_EQ(calls.size(), 1u);
        std::string expected = "file://" + file.string();
        // Replaces the 8 characters of "a folder" by the escaped form, as a file URI may not
        // contain a blank.
        expected.replace(expected.find("a folder"), 8, "a%20folder");
        EXPECT_EQ(calls[0], std::vector<std::string>{expected});
    }
    EXPECT_TRUE(fs::is_empty(records.path)) << "the file manager answered: no launcher";

    // The same call with nobody owning the name. The folder of records was empty just before, so
    // what appears now comes from this call.
    EXPECT_EQ(reveal(home.path, bin.path, records.path, file.string()), Json::parse(R"({"ok":null})"));
    // Watchdog: 30 s for the launcher's record.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fs::is_empty(records.path) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(fs::is_empty(records.path));
    for (const auto& entry : fs::directory_iterator(records.path)) {
        if (entry.path().extension() != ".rec")
            continue;
        std::ifstream in(entry.path());
        std::string line;
        std::getline(in, line);
        // The launcher gets the folder that holds the file, as a plain path: no URI, and the blank
        // not escaped.
        EXPECT_EQ(line, "argv=xdg-open|" + file.parent_path().string());
    }
}
