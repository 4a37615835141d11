// A later launch of a bare shell application: it hands its whole command line and working folder
// to the instance already running under the id in VANTLE_TEST_APP_ID, and ends with what
// App::run gives.
#include "shell/app/app.hpp"

#include <cstdlib>
#include <gtk/gtk.h>

int main(int argc, char** argv) {
    if (!gtk_init_check(nullptr, nullptr))
        return 101;
    const char* id = std::getenv("VANTLE_TEST_APP_ID");
    shell::AppOptions options;
    options.app_id = id ? id : "";
    options.paths = shell::Paths::resolve(options.app_id);
    options.single_instance = true;
    options.setup = [](shell::App&) -> base::Result<void> {
        return base::fail("this launch should have been handed over");
    };
    shell::App app(std::move(options));
    return app.run(argc, argv);
}
