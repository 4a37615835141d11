// scripts/check-layers on small trees: each rule refuses what it should and lets the rest pass.
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// A throwaway source tree for the script to judge. The member root refers into dir, so dir has to
// stay declared before it.
struct Tree {
    test_support::TempDir dir{"vantle-layers"};
    const fs::path& root = dir.path;

    // Creates the parent folders first, since ofstream does not. Opening truncates, so writing a
    // path a second time replaces the file; the refusal cases rely on this. The stream is a
    // temporary that closes at the end of the statement, so the text is on disk before check()
    // starts the script.
    void write(const std::string& path, const std::string& includes) {
        fs::create_directories((root / path).parent_path());
        std::ofstream(root / path) << includes;
    }

    // Runs the script of the real source tree, with this tree's root as its argument. Going
    // through env finds python3 on the PATH.
    test_support::RunResult check() const {
        return test_support::run({"/usr/bin/env", "python3",
                                  std::string(VANTLE_SOURCE_DIR) + "/scripts/check-layers", root.string()});
    }
};

// A tree that keeps every rule, to which each case adds one file.
void write_lawful(Tree& tree) {
    tree.write("desktop/base/error.hpp", "#include <expected>\n");
    // A quoted name without a folder, such as "host.hpp", means the file beside the including one.
    tree.write("desktop/base/url/host.cpp", "#include \"base/error.hpp\"\n#include \"host.hpp\"\n");
    tree.write("desktop/base/url/host.hpp", "#pragma once\n");
    // The shell may use the GTK, GIO, glib and libsecret headers that the refusal cases below
    // forbid elsewhere.
    tree.write("desktop/shell/app.hpp",
               "#include \"base/error.hpp\"\n#include <gtk/gtk.h>\n#include <gio/gio.h>\n"
               "#include <glib.h>\n#include <libsecret/secret.h>\n");
    // The command road may include the shell and its own headers, but no area.
    tree.write("desktop/src/commands/road.hpp",
               "#include \"shell/app.hpp\"\n#include \"commands/args.hpp\"\n");
    tree.write("desktop/src/commands/args.hpp", "#include \"base/error.hpp\"\n");
    // An area's front joins the two sides: it may include the command road as well as the area's
    // core headers.
    tree.write("desktop/src/files/commands.cpp",
               "#include \"commands/road.hpp\"\n#include \"files/grants.hpp\"\n");
    tree.write("desktop/src/files/commands.hpp", "#include \"commands/args.hpp\"\n");
    tree.write("desktop/src/files/grants.hpp", "#include \"shell/app.hpp\"\n#include <curl/curl.h>\n");
    // Both mdns files use Avahi, as the exception goes by the start of the file name and not by a
    // folder.
    tree.write("desktop/src/network/mdns.cpp", "#include <avahi-client/client.h>\n");
    tree.write("desktop/src/network/mdns.hpp", "#include <avahi-common/strlst.h>\n");
    tree.write("desktop/src/fonts/catalog.cpp", "#include <fontconfig/fontconfig.h>\n");
    tree.write("desktop/src/git/libgit2.hpp", "#include <git2.h>\n#include <git2/oid.h>\n");
    // A front may sit deeper than the area's top folder: a file in git/commands/ counts, and so
    // does a commands.cpp in git/remote/.
    tree.write("desktop/src/git/commands/frame.cpp", "#include \"commands/road.hpp\"\n");
    tree.write("desktop/src/git/remote/commands.cpp", "#include \"commands/road.hpp\"\n");
    // Core code may reach another area through a core header. No context/generated.hpp is written
    // to this tree, so an include whose target is absent has to pass too.
    tree.write("desktop/src/git/status.cpp",
               "#include \"files/grants.hpp\"\n#include \"context/generated.hpp\"\n");
    // The app folder may include the fronts of areas, which is refused to the areas themselves.
    tree.write("desktop/src/app/areas.cpp",
               "#include \"files/commands.hpp\"\n#include \"commands/road.hpp\"\n");
    // The invoke folder may include app/ and an area's front; the same include of app/ from
    // git/status.cpp is refused below.
    tree.write("desktop/src/invoke/harness.cpp",
               "#include \"app/areas.hpp\"\n#include \"git/commands.hpp\"\n");
    // Tools may include base and the headers beside them.
    tree.write("tools/gen.cpp", "#include \"base/error.hpp\"\n#include \"local.hpp\"\n");
    tree.write("tools/local.hpp", "#pragma once\n");
}

} // namespace

TEST(CheckLayers, ALawfulTreePasses) {
    Tree tree;
    write_lawful(tree);
    auto run = tree.check();
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "");
}

TEST(CheckLayers, EachBrokenRuleIsNamed) {
    // One file with a single forbidden include, and the reason the script has to print for it.
    // Where the lawful tree already has the file, as with files/grants.hpp, fonts/catalog.cpp and
    // git/status.cpp, the case replaces it.
    struct Case {
        const char* file;
        const char* include;
        const char* reason;
    } cases[] = {
        {"desktop/base/text.cpp", "#include \"shell/app.hpp\"", "base may not include shell"},
        {"desktop/base/text.cpp", "#include \"git/status.hpp\"", "base may not include product"},
        {"desktop/base/url/url.cpp", "#include \"../../src/files/grants.hpp\"",
         "base may not include product"},
        {"desktop/shell/window.cpp", "#include \"commands/args.hpp\"", "shell may not include product"},
        {"desktop/src/files/names.cpp", "#include <gtk/gtk.h>",
         "GTK, GDK, WebKit, libsoup and GIO headers belong to desktop/shell/"},
        {"desktop/base/text.cpp", "#include <webkit2/webkit2.h>",
         "GTK, GDK, WebKit, libsoup and GIO headers belong to desktop/shell/"},
        {"desktop/src/app/run.cpp", "#include <libsoup/soup.h>",
         "GTK, GDK, WebKit, libsoup and GIO headers belong to desktop/shell/"},
        {"desktop/src/files/watch.cpp", "#include <gio/gio.h>",
         "GTK, GDK, WebKit, libsoup and GIO headers belong to desktop/shell/"},
        {"desktop/src/files/grants.hpp", "#include <glib.h>",
         "glib and libsecret headers belong to desktop/shell/"},
        {"desktop/src/launch/arguments.cpp", "#include <glib-object.h>",
         "glib and libsecret headers belong to desktop/shell/"},
        {"desktop/src/fonts/catalog.cpp", "#include <glib/gstdio.h>",
         "glib and libsecret headers belong to desktop/shell/"},
        {"desktop/src/credentials/secret_service.cpp", "#include <libsecret/secret.h>",
         "glib and libsecret headers belong to desktop/shell/"},
        {"desktop/base/text.cpp", "#include <gobject/gobject.h>",
         "glib and libsecret headers belong to desktop/shell/"},
        {"desktop/src/network/nearby/rooms.cpp", "#include <avahi-client/client.h>",
         "Avahi headers belong to the nearby-rooms code (desktop/src/network/mdns*)"},
        {"desktop/shell/tray.cpp", "#include <avahi-common/error.h>",
         "Avahi headers belong to the nearby-rooms code (desktop/src/network/mdns*)"},
        {"desktop/src/system/fonts.cpp", "#include <fontconfig/fontconfig.h>",
         "fontconfig headers belong to desktop/src/fonts/"},
        {"desktop/src/files/status.cpp", "#include <git2.h>", "libgit2 headers belong to desktop/src/git/"},
        {"tools/gen2.cpp", "#include <git2/oid.h>", "libgit2 headers belong to desktop/src/git/"},
        {"desktop/src/commands/table.cpp", "#include \"files/grants.hpp\"",
         "the command road includes no area"},
        {"desktop/src/files/names.cpp", "#include \"commands/args.hpp\"",
         "only the area's front (commands.cpp, commands.hpp, commands/) includes commands/"},
        // A folder that no list names is an area like any other.
        {"desktop/src/brand_new/core.hpp", "#include \"commands/road.hpp\"",
         "only the area's front (commands.cpp, commands.hpp, commands/) includes commands/"},
        {"desktop/src/git/status.cpp", "#include \"files/commands.hpp\"",
         "another area is reached through its core headers, not its front"},
        {"desktop/src/git/status.cpp", "#include \"app/areas.hpp\"", "an area does not include app/"},
        {"tools/gen2.cpp", "#include \"shell/app.hpp\"", "tools/ sees base only"},
    };
    // A fresh tree for each case keeps one case's broken include out of the next one's output.
    for (const auto& c : cases) {
        Tree tree;
        write_lawful(tree);
        tree.write(c.file, std::string("#pragma once\n") + c.include + "\n");
        auto run = tree.check();
        EXPECT_EQ(run.exit_code, 1) << c.file << " " << c.include;
        // Comparing the whole output also proves that nothing else in the tree is refused. The
        // first case expects: desktop/base/text.cpp:2: #include "shell/app.hpp": base may not
        // include shell.
        EXPECT_EQ(run.out, std::string(c.file) + ":2: " + c.include + ": " + c.reason + "\n") << run.err;
    }
}

// Two modules (a header with its source counts as one) that include each other are refused once,
// at the first include of the pair, whichever of their files holds it; a module that includes
// another in one direction only, or its own header, passes.
TEST(CheckLayers, ModulesThatIncludeEachOtherAreRefused) {
    // Two files that close a cycle between their modules. A module is named by its path without
    // the extension, so window.cpp stands for desktop/shell/window even when no window.hpp exists.
    struct Case {
        const char* first_file;
        const char* first_include;
        const char* second_file;
        const char* second_include;
        const char* refused; // the line of the refusal
    } cases[] = {
        {"desktop/shell/app.hpp", "#include \"shell/window.hpp\"", "desktop/shell/window.cpp",
         "#include \"shell/app.hpp\"",
         "desktop/shell/app.hpp:2: #include \"shell/window.hpp\": desktop/shell/app and desktop/shell/window "
         "include each other (desktop/shell/window.cpp:2: #include \"shell/app.hpp\")"},
        {"desktop/src/files/watch.hpp", "#include \"files/names.hpp\"", "desktop/src/files/names.cpp",
         "#include \"files/watch.hpp\"",
         "desktop/src/files/names.cpp:2: #include \"files/watch.hpp\": desktop/src/files/names and "
         "desktop/src/files/watch include each other (desktop/src/files/watch.hpp:2: #include "
         "\"files/names.hpp\")"},
        {"desktop/base/url/host.cpp", "#include \"base/url/idna.hpp\"", "desktop/base/url/idna.hpp",
         "#include \"host.hpp\"",
         "desktop/base/url/host.cpp:2: #include \"base/url/idna.hpp\": desktop/base/url/host and "
         "desktop/base/url/idna include each other (desktop/base/url/idna.hpp:2: #include \"host.hpp\")"},
    };
    // The order of writing does not decide which include is reported. In the second case watch.hpp
    // is written first, yet the refusal stands at names.cpp, whose path sorts before it, and names
    // the include in watch.hpp in brackets.
    for (const auto& c : cases) {
        Tree tree;
        write_lawful(tree);
        tree.write(c.first_file, std::string("#pragma once\n") + c.first_include + "\n");
        // In the third case this file includes plain "host.hpp", which has to resolve to the
        // header in its own folder. The cycle closes although host.cpp, not host.hpp, includes
        // idna.hpp, because both belong to one module.
        tree.write(c.second_file, std::string("#pragma once\n") + c.second_include + "\n");
        auto run = tree.check();
        EXPECT_EQ(run.exit_code, 1) << c.first_file << " " << c.second_file;
        // One line for the pair, not one for each direction.
        EXPECT_EQ(run.out, std::string(c.refused) + "\n") << run.err;
    }

    // One way only, and a source that includes its own header, keep the rule.
    Tree tree;
    // The app.hpp written here includes base and library headers only, so window.cpp can include
    // it without closing a cycle.
    write_lawful(tree);
    tree.write("desktop/shell/window.hpp", "#pragma once\n#include \"shell/page.hpp\"\n");
    // The window module now depends on page through its header and on app through its source;
    // neither includes it back.
    tree.write("desktop/shell/window.cpp", "#include \"shell/window.hpp\"\n#include \"shell/app.hpp\"\n");
    tree.write("desktop/shell/page.hpp", "#pragma once\n");
    // Source and header are the same module, so this include makes no pair.
    tree.write("desktop/shell/page.cpp", "#include \"shell/page.hpp\"\n");
    auto run = tree.check();
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "");
}
