#pragma once
// The checks a probe page reported (probe_report), read from the probe program's standard
// output: one line "PROBE <name> ok|FAILED <detail>" each.

#include <map>
#include <sstream>
#include <string>
#include <utility>

namespace test_support {

// By name: whether the check passed, and its detail.
inline std::map<std::string, std::pair<bool, std::string>> probe_reports(const std::string& out) {
    std::map<std::string, std::pair<bool, std::string>> found;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with("PROBE "))
            continue;
        std::istringstream words(line.substr(6));
        std::string name, verdict, detail;
        words >> name >> verdict;
        std::getline(words, detail);
        found[name] = {verdict == "ok", detail.empty() ? detail : detail.substr(1)};
    }
    return found;
}

} // namespace test_support
