// The command harness with a short git time limit, for the test of a remote that never
// answers: the limit is the only thing that differs from vantle-invoke.
#include "git/remote/runner.hpp"
#include "invoke/harness.hpp"

#include <cstdlib>

int main(int argc, char** argv) {
    auto settings = vantle::git::remote::runner_settings();
    settings.time_limit = std::chrono::milliseconds(std::atoi(std::getenv("GIT_TIME_LIMIT_MS")));
    vantle::git::remote::set_runner_settings_for_testing(settings);
    return vantle::invoke::run(argc, argv);
}
