// The command harness with a short git time limit, for the test of a remote that never
// answers: the limit is the only thing that differs from vantle-invoke.
#include "commands/dispatcher.hpp"
#include "git/remote/runner.hpp"
#include "invoke/harness.hpp"

#include <cstdlib>

int main(int argc, char** argv) {
    return vantle::invoke::run(argc, argv, [](vantle::commands::Dispatcher& dispatcher) {
        auto& runner = dispatcher.services().state.get<vantle::git::remote::GitRunner>();
        auto settings = runner.settings();
        settings.time_limit = std::chrono::milliseconds(std::atoi(std::getenv("GIT_TIME_LIMIT_MS")));
        runner.set_settings_for_testing(settings);
    });
}
