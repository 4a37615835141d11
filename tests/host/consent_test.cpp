// The sidecar's consent lines: the reader's table, the questions they become, the answer line,
// and what a consent to a document tool grants.
#include "host/mcp/consent.hpp"
#include "shell/files/file_scope.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace host = vantle::host;
using host::ConsentAccess;
using host::ConsentRequest;
namespace question = host::permission::question;

// Each row pairs one raw line with the request it must be read as, or with nothing when the line
// must be refused. The whole request is compared, so a line that is accepted with one member wrong
// or left over fails as well.
TEST(ConsentLines, ReaderTable) {
    const ConsentRequest seven{
        7, "write_file", ConsentAccess::Write, "/tmp", std::nullopt, std::nullopt, std::nullopt, {}};
    // The members stand here without their braces, so that a row can add members after the path,
    // including a second copy of one already present.
    const std::string base = R"("type":"consent","id":7,"tool":"write_file","access":"write","path":"/tmp")";
    // The extra text brings its own leading comma; an empty one gives the plain object.
    auto with = [&](const std::string& extra) { return "{" + base + extra + "}"; };
    struct Row {
        std::string line;
        std::optional<ConsentRequest> request;
    };
    ConsentRequest full = seven;
    full.client = "Claude";
    full.kind = "work";
    full.action = "Export";
    full.detail = {"a", "b"};
    // 18446744073709551615 is the largest 64-bit unsigned number. Its row must keep every digit,
    // and the row one higher must be refused rather than wrap to 0.
    ConsentRequest max_id = seven;
    max_id.id = 18446744073709551615ull;
    ConsentRequest read_tmp{
        7, "read_file", ConsentAccess::Read, "/tmp", std::nullopt, std::nullopt, std::nullopt, {}};
    // Unknown members are passed over, but a repeated known one refuses the line even when both
    // values agree. A null client counts as absent, while a null detail is refused. An id must be
    // plain digits: 7e0 equals 7 and is still refused. The array form goes by position, from the
    // type to the detail, and may stop after the path but not before it. Nesting has a limit: 126
    // arrays inside the object are read, 200 are not.
    const std::vector<Row> rows = {
        {with(""), seven},
        {" \t" + with("") + " \r", seven},
        {with(R"(,"client":null)"), seven},
        {with(R"(,"client":5)"), std::nullopt},
        {with(R"(,"client":"Claude","kind":"work","action":"Export","detail":["a","b"])"), full},
        {with(R"(,"note":"x","more":{"deep":[1]})"), seven},
        {with(R"(,"tool":"again")"), std::nullopt},
        {with(R"(,"type":"consent")"), std::nullopt},
        {with(R"(,"detail":[])"), seven},
        {with(R"(,"detail":null)"), std::nullopt},
        {with(R"(,"detail":["a",1])"), std::nullopt},
        {R"({"type":"consent","id":-1,"tool":"t","access":"read","path":"/"})", std::nullopt},
        {R"({"type":"consent","id":"7","tool":"t","access":"read","path":"/"})", std::nullopt},
        {R"({"type":"consent","id":7.5,"tool":"t","access":"read","path":"/"})", std::nullopt},
        {R"({"type":"consent","id":7e0,"tool":"t","access":"read","path":"/"})", std::nullopt},
        {R"({"type":"consent","id":18446744073709551615,"tool":"write_file","access":"write","path":"/tmp"})",
         max_id},
        {R"({"type":"consent","id":18446744073709551616,"tool":"t","access":"read","path":"/"})",
         std::nullopt},
        {R"({"type":"consent","id":7,"tool":"t","access":"Write","path":"/"})", std::nullopt},
        {R"({"type":"consent","id":7,"tool":"t","access":"read"})", std::nullopt},
        {R"({"id":7,"tool":"t","access":"read","path":"/"})", std::nullopt},
        {R"({"type":"progress","id":7,"tool":"t","access":"read","path":"/"})", std::nullopt},
        {R"({"type":5,"id":7,"tool":"t","access":"read","path":"/"})", std::nullopt},
        {with("") + " x", std::nullopt},
        {with("") + ",", std::nullopt},
        {with("") + with(""), std::nullopt},
        {"", std::nullopt},
        {"log text", std::nullopt},
        {"\xEF\xBB\xBF" + with(""), std::nullopt},
        {R"(["consent",7,"read_file","read","/tmp"])", read_tmp},
        {R"(["consent",7,"read_file","read"])", std::nullopt},
        {R"(["consent",7,"read_file","read","/tmp",null,null,null,[],1])", std::nullopt},
        {R"(["consent",7,"read_file","read","/tmp",null,null,null,[]])", read_tmp},
        {R"(["progress",7,"read_file","read","/tmp"])", std::nullopt},
        {with(R"(,"note":)" + std::string(200, '[') + std::string(200, ']')), std::nullopt},
        {with(R"(,"note":)" + std::string(126, '[') + std::string(126, ']')), seven},
    };
    for (const auto& row : rows) {
        // The nested rows run to hundreds of brackets, so the trace shows just the start of a
        // line.
        SCOPED_TRACE(row.line.substr(0, 120));
        auto read = host::read_server_line(row.line);
        EXPECT_EQ(read, row.request);
    }
}

TEST(ConsentLines, QuestionsAndAnswers) {
    // With no client and no action, the agent's name becomes empty and the path takes the place of
    // the action.
    ConsentRequest work{1, "run", ConsentAccess::Read, "/p", std::nullopt, "work", std::nullopt, {"d"}};
    auto asked = host::consent_question(work);
    // The type is asserted first because std::get on another alternative would throw.
    ASSERT_TRUE(std::holds_alternative<question::Work>(asked));
    EXPECT_EQ(std::get<question::Work>(asked).agent, "");
    EXPECT_EQ(std::get<question::Work>(asked).action, "/p");
    EXPECT_EQ(std::get<question::Work>(asked).detail, (std::vector<std::string>{"d"}));
    work.action = "Export";
    EXPECT_EQ(std::get<question::Work>(host::consent_question(work)).action, "Export");
    // The kind is compared with its case: "Work" is not "work", so this request becomes a file
    // question.
    ConsentRequest file{2, "save_document", ConsentAccess::Write, "/f", "Claude", "Work", std::nullopt, {}};
    auto file_question = std::get<question::File>(host::consent_question(file));
    EXPECT_EQ(file_question.client, "Claude");
    EXPECT_EQ(file_question.tool, "save_document");
    EXPECT_TRUE(file_question.write);
    EXPECT_EQ(file_question.path, "/f");
    EXPECT_EQ(host::consent_answer_line(12, true), R"({"type":"consent","id":12,"allowed":true})");
    // The largest id must come back digit for digit; a signed or floating-point step on the way
    // would change it.
    EXPECT_EQ(host::consent_answer_line(18446744073709551615ull, false),
              R"({"type":"consent","id":18446744073709551615,"allowed":false})");
}

TEST(ConsentLines, GrantingPaths) {
    test_support::TempDir temp{"vantle-grant"};
    shell::FileScope scope;
    // A plain file where a later path needs a folder, so that making the folder fails.
    std::ofstream(temp.path / "file") << "x";
    const std::string root = temp.path.string();

    // A write grant creates the missing parent folders a and a/b, so the tool can save there at
    // once. It admits the one path, not its neighbours in the same folder.
    EXPECT_TRUE(host::mcp::grant_path(&scope, root + "/a/b/c.stq", host::ConsentAccess::Write).has_value());
    EXPECT_TRUE(std::filesystem::is_directory(temp.path / "a" / "b"));
    EXPECT_TRUE(scope.is_allowed(root + "/a/b/c.stq"));
    EXPECT_FALSE(scope.is_allowed(root + "/a/b/other.stq"));

    // A read grant creates nothing, yet it admits a path whose folder does not exist.
    EXPECT_TRUE(host::mcp::grant_path(&scope, root + "/r/x.stq", host::ConsentAccess::Read).has_value());
    EXPECT_FALSE(std::filesystem::exists(temp.path / "r"));
    EXPECT_TRUE(scope.is_allowed(root + "/r/x.stq"));

    // The parent of this path is a regular file, so no folder can be made. The failed grant must
    // leave the scope as it was.
    auto blocked = host::mcp::grant_path(&scope, root + "/file/x.stq", host::ConsentAccess::Write);
    ASSERT_FALSE(blocked.has_value());
    EXPECT_FALSE(scope.is_allowed(root + "/file/x.stq"));

    // A relative path, one with a ".." step and an empty one are refused. The second would resolve
    // to x.stq directly under the root, which is why that path is checked after each attempt.
    for (std::string path : {std::string("rel/x.stq"), root + "/a/../x.stq", std::string("")}) {
        EXPECT_FALSE(host::mcp::grant_path(&scope, path, host::ConsentAccess::Write).has_value()) << path;
        EXPECT_FALSE(scope.is_allowed(root + "/x.stq"));
    }
    // Without a scope there is nothing to record the grant in, so the call reports failure.
    EXPECT_FALSE(host::mcp::grant_path(nullptr, root + "/y.stq", host::ConsentAccess::Read).has_value());

    // A grant made through a linked folder admits the path by its link and by its target.
    std::filesystem::create_directory(temp.path / "real");
    std::filesystem::create_directory_symlink(temp.path / "real", temp.path / "home");
    EXPECT_TRUE(
        host::mcp::grant_path(&scope, root + "/home/doc.stq", host::ConsentAccess::Write).has_value());
    EXPECT_TRUE(scope.is_allowed(root + "/home/doc.stq"));
    EXPECT_TRUE(scope.is_allowed(root + "/real/doc.stq"));
}

} // namespace
