// The clipboard commands from a real page under Xvfb, with xclip owning the CLIPBOARD selection
// as a file manager would after a copy. The display is the test's own: the clipboard is one per
// X server, and other GUI tests on the shared display take it.
#include "base/process.hpp"
#include "support/isolated_home.hpp"
#include "support/probe_reports.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// An X server of the test's own, ended with the test.
class PrivateDisplay {
  public:
    // Starting at 500 plus the process id modulo 400 keeps parallel runs apart: process 1234
    // begins at :534. Up to 50 numbers are tried, and the name stays empty when none works, which
    // the test checks since a constructor returns nothing.
    PrivateDisplay() {
        // Xvfb refuses a display number whose lock another server holds; try the next one then.
        for (int n = 500 + int(::getpid() % 400), tries = 0; tries < 50 && m_name.empty(); ++n, ++tries) {
            auto server = base::process::spawn(
                {.program = "/usr/bin/Xvfb",
                 .argv = {"Xvfb", ":" + std::to_string(n), "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                 .stdout_mode = base::process::Stdio::Null,
                 .stderr_mode = base::process::Stdio::Null});
            // When the program cannot be started at all, another display number would not help.
            if (!server)
                break;
            const auto socket = "/tmp/.X11-unix/X" + std::to_string(n);
            // Waits about 10 seconds (200 rounds of 50 ms), plus the time spent in xprop, before
            // moving to the next number.
            for (int i = 0; i < 200; ++i) {
                // Leaves the wait both when the state cannot be read and when the server has
                // already ended, as it does when the number is taken.
                auto ended = server->try_wait();
                if (!ended || *ended)
                    break;
                // The cheap socket check comes first, so xprop is not started until there is
                // something to connect to. The socket alone is not enough: the server must also
                // answer a request.
                if (::access(socket.c_str(), F_OK) == 0 && answers(":" + std::to_string(n))) {
                    // Setting the name is what ends the outer loop through its condition.
                    m_name = ":" + std::to_string(n);
                    // Moved into the member so that the server outlives this loop and stays up as
                    // long as the object.
                    m_server = std::move(*server);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    }
    const std::string& name() const { return m_name; }

  private:
    // Only the exit code counts; what the property holds does not matter.
    static bool answers(const std::string& display) {
        return test_support::run({"/usr/bin/xprop", "-root", "-display", display, "_NET_WM_NAME"},
                                 {.timeout_ms = 5000})
                   .exit_code == 0;
    }
    std::string m_name;
    std::optional<base::process::Child> m_server;
};

// The page asks each question and reports its outcome as JSON; the test judges the outcomes.
constexpr const char* page = R"(<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Clipboard probe</title>
<script type="module">
  import { invoke } from "/vantle-ipc.js";
  const T = %FOLDER%;
  const outcome = async (command, args) => {
    try {
      const value = await invoke(command, args);
      if (value instanceof ArrayBuffer || ArrayBuffer.isView(value)) {
        const bytes = new Uint8Array(value instanceof ArrayBuffer ? value : value.buffer);
        return { bytes: new TextDecoder().decode(bytes) };
      }
      return { ok: value };
    } catch (e) {
      return { error: typeof e === "string" ? e : (e && e.message) || JSON.stringify(e) };
    }
  };
  const ask = async (name, command, args) =>
    invoke("probe_report", { name, ok: true, detail: JSON.stringify(await outcome(command, args)) });
  await ask("list", "clipboard_image_files", {});
  await ask("spaced", "read_clipboard_image_file", { path: `${T}/a b.PNG` });
  await ask("text", "read_clipboard_image_file", { path: `${T}/t.txt` });
  await ask("fifo", "read_clipboard_image_file", { path: `${T}/f.png` });
  await ask("big", "read_clipboard_image_file", { path: `${T}/big.png` });
  await invoke("probe_done", {});
</script></head>
<body><p>Clipboard image files from a page.</p></body>
</html>
)";

// The page sends ok: true with every report, whatever the command answered. The real outcome
// travels as JSON text in detail, so the commands are judged by the comparisons at the end and not
// by the probe's own verdict.
TEST(ClipboardProbe, APageReadsTheFilesAFileManagerCopied) {
    PrivateDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    test_support::IsolatedHome home{test_support::HomeIn::this_process};
    test_support::TempDir files_dir("vantle-clipboard");
    // One canonical spelling serves the list, the page and the expected paths, which are compared
    // as plain strings.
    const std::string t = fs::canonical(files_dir.path).string();

    // The byte 0x89 cannot start a UTF-8 character, so the page's TextDecoder turns it into
    // U+FFFD; the expected text below has that in its place.
    std::ofstream(t + "/a b.PNG", std::ios::binary) << "\x89PNG spaced";
    std::ofstream(t + "/t.txt", std::ios::binary) << "text";
    fs::create_directory(t + "/dir.png");
    ASSERT_EQ(::mkfifo((t + "/f.png").c_str(), 0600), 0);
    {
        int fd = ::open((t + "/big.png").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // One byte over 256 MiB (268435456 + 1). ftruncate extends the file without writing data,
        // so it is large in size only.
        ASSERT_EQ(::ftruncate(fd, 268435457), 0);
        ::close(fd);
    }
    // Holds a comment line, one image listed twice with its space as %20, and a folder, a text
    // file and a FIFO that the listing must leave out. big.png stays in the listing because its
    // size matters only when it is read.
    const std::string list = "# copied by a file manager\r\n"
                             "file://" +
                             t +
                             "/a%20b.PNG\r\n"
                             "file://" +
                             t +
                             "/a%20b.PNG\r\n"
                             "file://" +
                             t +
                             "/dir.png\r\n"
                             "file://" +
                             t +
                             "/t.txt\r\n"
                             "file://" +
                             t +
                             "/f.png\r\n"
                             "file://" +
                             t + "/big.png\r\n";
    std::ofstream(t + "/list.txt", std::ios::binary) << list;

    const fs::path pages = t + "/pages";
    fs::create_directory(pages);
    std::string html = page;
    // The placeholder is 8 characters long and has no quotes around it in the page: dump()
    // supplies them and escapes the path, which makes it a valid JavaScript string.
    html.replace(html.find("%FOLDER%"), 8, Json(t).dump());
    std::ofstream(pages / "index.html", std::ios::binary) << html;

    // xclip in the foreground (-quiet) owns the selection until it is killed with the test.
    auto owner = base::process::spawn(
        {.program = "/usr/bin/xclip",
         .argv = {"xclip", "-quiet", "-selection", "clipboard", "-t", "text/uri-list", "-i", t + "/list.txt"},
         .environment = {{"DISPLAY", display.name()}},
         .stdout_mode = base::process::Stdio::Null,
         .stderr_mode = base::process::Stdio::Null});
    ASSERT_TRUE(owner) << owner.error().message;
    // Spawning returns before xclip owns the selection, so a page started right away could find an
    // empty clipboard.
    bool serving = false;
    for (int i = 0; i < 200 && !serving; ++i) {
        auto read =
            test_support::run({"/usr/bin/xclip", "-o", "-selection", "clipboard", "-t", "text/uri-list"},
                              {.env = {{"DISPLAY", display.name()}}, .timeout_ms = 5000});
        // The whole text is compared, since a successful exit alone would not show that this list
        // is the one being served.
        serving = read.exit_code == 0 && read.out == list;
        if (!serving)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(serving) << "xclip does not serve the list";

    // With WAYLAND_DISPLAY still set, a toolkit may connect to the Wayland session, whose
    // clipboard is not the one xclip owns here.
    auto result = test_support::run({std::string(VANTLE_BIN_DIR) + "/vantle-probe"},
                                    {.env = {{"DISPLAY", display.name()},
                                             {"WAYLAND_DISPLAY", std::nullopt},
                                             {"KORVELAN_HOST_PROCESSES", "off"},
                                             {"VANTLE_PROBE_PAGES", pages.string()}},
                                     .timeout_ms = 120000});
    ASSERT_FALSE(result.timed_out) << result.out << result.err;
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;

    std::map<std::string, Json> outcomes;
    // Parsing with exceptions off turns a malformed detail into a discarded value, which then
    // fails its comparison below instead of ending the test with a throw.
    for (const auto& [name, report] : test_support::probe_reports(result.out))
        outcomes[name] = Json::parse(report.second, nullptr, false);
    const std::string spaced = t + "/a b.PNG";
    // A report that never came leaves a null value under its name, so it fails here as a mismatch.
    // The image listed twice is expected twice, in clipboard order.
    EXPECT_EQ(outcomes["list"], (Json{{"ok", {spaced, spaced, t + "/big.png"}}})) << result.out;
    EXPECT_EQ(outcomes["spaced"], (Json{{"bytes", "\uFFFDPNG spaced"}})) << result.out;
    EXPECT_EQ(outcomes["text"], (Json{{"error", "The clipboard lists no such image file."}})) << result.out;
    EXPECT_EQ(outcomes["fifo"], (Json{{"error", "The clipboard lists no such image file."}})) << result.out;
    // The file was listed as an image, so this is the size error and not the sentence for paths
    // the clipboard does not offer.
    EXPECT_EQ(outcomes["big"], (Json{{"error", "The copied image is larger than 268435456 bytes."}}))
        << result.out;
}

} // namespace
