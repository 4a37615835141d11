/*
 * Reads how a repository stands against origin through libgit2 and turns the result into JSON. The
 * reading fills one GitRemoteState step by step: origin's URL, then HEAD's branch, then that
 * branch's upstream, then the commit counts. Each step needs the one before it from the branch on,
 * so the first that cannot be read returns what has been gathered so far. The lookup that insists
 * on an origin is separate, for callers about to run git.
 */
#include "git/remote/state.hpp"

#include "base/text.hpp"
#include "git/libgit2.hpp"
#include "git/remote/runner.hpp"

namespace vantle::git::remote {

namespace {

std::optional<std::string> utf8_or_none(const char* text) {
    if (!text || !base::text::is_valid_utf8(text))
        return std::nullopt;
    return std::string(text);
}

} // namespace

std::string strip_user_info(std::string_view url) {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos)
        return std::string(url);
    size_t authority_start = scheme_end + 3;
    size_t authority_end = url.find_first_of("/?#", authority_start);
    if (authority_end == std::string_view::npos)
        authority_end = url.size();
    std::string_view authority = url.substr(authority_start, authority_end - authority_start);
    // The last "@" counts, since a password may itself hold one; stopping at the first would leave
    // the rest of it in the result.
    auto at = authority.rfind('@');
    if (at == std::string_view::npos)
        return std::string(url);
    return std::string(url.substr(0, authority_start)) + std::string(url.substr(authority_start + at + 1));
}

base::Result<void> find_origin(git_repository* repository) {
    Remote origin;
    if (git_remote_lookup(out(origin), repository, "origin") < 0)
        return git_fail(GitError::Plain, "The repository has no remote called origin.");
    return {};
}

base::Result<GitRemoteState> remote_state(git_repository* repository, const RunnerSettings& runner) {
    GitRemoteState state;
    state.git = find_git(runner).has_value();

    if (Remote origin; git_remote_lookup(out(origin), repository, "origin") == 0) {
        const char* url = git_remote_url(origin.get());
        if (auto text = utf8_or_none(url ? url : ""))
            state.url = strip_user_info(*text);
    }

    Reference head;
    // This fails on an unborn branch, so a repository without commits reports no branch here.
    if (git_repository_head(out(head), repository) < 0)
        return state;
    // With a detached HEAD the reference is HEAD itself, not one under refs/heads/.
    if (!git_reference_is_branch(head.get()))
        return state;
    state.branch = utf8_or_none(git_reference_shorthand(head.get()));
    if (!state.branch)
        return state;

    Reference local, upstream;
    if (git_branch_lookup(out(local), repository, state.branch->c_str(), GIT_BRANCH_LOCAL) < 0)
        return state;
    if (git_branch_upstream(out(upstream), local.get()) < 0)
        return state;
    if (const char* name = nullptr; git_branch_name(&name, upstream.get()) == 0)
        state.upstream = utf8_or_none(name);

    const git_oid* local_tip = git_reference_target(local.get());
    const git_oid* upstream_tip = git_reference_target(upstream.get());
    if (!local_tip || !upstream_tip)
        return state;
    size_t ahead = 0, behind = 0;
    // Two local commits and three upstream ones since the common ancestor give ahead 2 and behind
    // 3.
    TRY(check(git_graph_ahead_behind(&ahead, &behind, repository, local_tip, upstream_tip)));
    state.ahead = ahead;
    state.behind = behind;
    return state;
}

OrderedJson write_remote_state(const GitRemoteState& state) {
    auto text = [](const std::optional<std::string>& value) {
        return value ? OrderedJson(*value) : OrderedJson();
    };
    OrderedJson json = OrderedJson::object();
    json["url"] = text(state.url);
    json["branch"] = text(state.branch);
    json["upstream"] = text(state.upstream);
    json["ahead"] = state.ahead;
    json["behind"] = state.behind;
    json["git"] = state.git;
    return json;
}

} // namespace vantle::git::remote
