/*
 * Turns a permission question into the JSON the windows get, and checks a reply against the
 * answers that question allows. The question is a variant, so its alternative alone decides the
 * kind string and the members written after "id" and "kind". The reply check looks inside the tool
 * alternative only, whose options come from the agent's own params. Nothing here keeps state or
 * takes a lock.
 */
#include "host/permission/question.hpp"

namespace vantle::host::permission {

namespace {

// Inherits the call operator of every lambda passed in, so std::visit picks one by the
// alternative's type. An alternative added to the variant without a matching lambda stops
// compiling.
template <class... F> struct Overloaded : F... { using F::operator()...; };

} // namespace

std::string_view kind_name(const PermissionQuestion& question) {
    return std::visit(Overloaded{
                          [](const question::Tool&) { return std::string_view("tool"); },
                          [](const question::Mode&) { return std::string_view("mode"); },
                          [](const question::File&) { return std::string_view("file"); },
                          [](const question::Work&) { return std::string_view("work"); },
                      },
                      question);
}

nlohmann::ordered_json question_json(uint64_t id, const PermissionQuestion& question) {
    nlohmann::ordered_json out;
    out["id"] = id;
    out["kind"] = kind_name(question);
    std::visit(Overloaded{
                   [&](const question::Tool& q) {
                       out["agent"] = q.agent;
                       // Converted member by member from the sorted map, so the order stays sorted.
                       out["params"] = nlohmann::ordered_json(q.params);
                   },
                   [&](const question::Mode& q) {
                       out["agent"] = q.agent;
                       out["mode"] = q.mode;
                   },
                   [&](const question::File& q) {
                       out["client"] = q.client;
                       out["tool"] = q.tool;
                       out["write"] = q.write;
                       out["path"] = q.path;
                   },
                   [&](const question::Work& q) {
                       out["agent"] = q.agent;
                       out["action"] = q.action;
                       out["detail"] = q.detail;
                   },
               },
               question);
    return out;
}

bool offers_option(const PermissionQuestion& question, std::string_view option) {
    const auto* tool = std::get_if<question::Tool>(&question);
    if (!tool)
        return option == "allow";
    // The params may be any JSON type, so the shape is checked at each step. Without a usable
    // options array nothing matches, not even "allow".
    if (!tool->params.is_object())
        return false;
    auto options = tool->params.find("options");
    if (options == tool->params.end() || !options->is_array())
        return false;
    // Malformed elements are skipped, not fatal: with options [5, {"optionId":7},
    // {"optionId":"once"}] only "once" matches.
    for (const auto& element : *options) {
        if (!element.is_object())
            continue;
        auto id = element.find("optionId");
        if (id != element.end() && id->is_string() && id->get_ref<const std::string&>() == option)
            return true;
    }
    return false;
}

} // namespace vantle::host::permission
