// Masking of configuration text: a table of exact results for both formats, the name and URL
// tests, the toml++ position adapter, and generated files full of secrets that must all be
// masked while the text still parses with the same keys.
#include "agents/connect/redact.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <random>

namespace {

using namespace vantle::agents::connect;
using namespace vantle::agents::connect::redact;

// The mask in the quotes it ends up with. JSON values and TOML basic strings, numbers, booleans
// and dates get double quotes (M); TOML literal strings keep single quotes (L). Multi-line strings
// shrink to the one-line form of the same quote.
const std::string M = "\"" + std::string(mask_text) + "\"";
const std::string L = "'" + std::string(mask_text) + "'";
const std::string bom = "\xEF\xBB\xBF";

// An empty expected means the whole text must be refused. That differs from a Redacted with a
// count of 0, where the text was read and held nothing to mask.
struct Case {
    const char* name;
    ConfigFormat format;
    std::string text;
    std::optional<Redacted> expected;
};

// Whole output texts are compared, so spacing, comments, key order, CRLF line ends and a
// byte-order mark must survive around each replaced value. Writing the parsed document out again
// would break these rows.
TEST(Redact, Table) {
    const auto J = ConfigFormat::Json;
    const auto T = ConfigFormat::Toml;
    // Must pass through untouched, since --port is no secret option. The name vantle itself earns
    // no exemption: the table also has such an entry with an env block, and that block is masked.
    const std::string own_json =
        R"({"mcpServers": {"vantle": {"command": "/opt/v/vantle", "args": ["mcp", "--port", "7600"]}}})";
    const std::string own_toml = "[mcp_servers.vantle]\ncommand = \"/opt/v/vantle\"\nargs = [\"mcp\", "
                                 "\"--port\", \"7600\"]\ndefault_tools_approval_mode = \"approve\"\n";
    // The count is the number of values replaced, not of keys matched: {"key": [1, ["a", {"b":
    // "c"}]]} gives 3, because everything below a secret key is masked leaf by leaf while inner
    // keys and brackets stay. In argument lists --api-key masks the element after it, --token=abc
    // is replaced as a whole, and a number straight after --token ends the wait, so the "x" behind
    // it stays. A byte-order mark is accepted before TOML and before blank JSON, but not before a
    // JSON object.
    const Case cases[] = {
        {"env with two values", J,
         R"({"mcpServers": {"x": {"command": "node", "env": {"API": "abc", "DEBUG": "1"}}}})",
         Redacted{R"({"mcpServers": {"x": {"command": "node", "env": {"API": )" + M + R"(, "DEBUG": )" + M +
                      "}}}}",
                  2}},
        {"own entry in its own form", J, own_json, Redacted{own_json, 0}},
        {"own entry with an env block", J,
         R"({"mcpServers": {"vantle": {"command": "/x", "env": {"A": "b"}}}})",
         Redacted{R"({"mcpServers": {"vantle": {"command": "/x", "env": {"A": )" + M + "}}}}", 1}},
        {"vantle elsewhere", J, R"({"other": {"vantle": {"env": {"A": "1"}}}})",
         Redacted{R"({"other": {"vantle": {"env": {"A": )" + M + "}}}}", 1}},
        {"Authorization", J, R"({"h": {"Authorization": "Bearer t", "Accept": "x"}})",
         Redacted{R"({"h": {"Authorization": )" + M + R"(, "Accept": "x"}})", 1}},
        {"monkey", J, R"({"monkey": 5})", Redacted{R"({"monkey": )" + M + "}", 1}},
        {"env_vars is no container", J, R"({"env_vars": {"A": "plain", "B": "https://u:p@h/x"}})",
         Redacted{R"({"env_vars": {"A": "plain", "B": )" + M + "}}", 1}},
        {"containers in any case", J,
         R"({"ENV": {"a": 1}, "Headers": {"b": null}, "Env_Http_Headers": {"c": true}})",
         Redacted{R"({"ENV": {"a": )" + M + R"(}, "Headers": {"b": )" + M +
                      R"(}, "Env_Http_Headers": {"c": )" + M + "}}",
                  3}},
        {"urls", J,
         R"({"a": "https://user@host/p", "b": "https://h/x?api_key=1", "c": "https://h/x?page=1&limit=2", "d": "plain", "e": "https://h/x?x=1;access_token=2"})",
         Redacted{R"({"a": )" + M + R"(, "b": )" + M +
                      R"(, "c": "https://h/x?page=1&limit=2", "d": "plain", "e": )" + M + "}",
                  3}},
        {"arguments", J,
         R"({"args": ["--api-key", "sk-1", "--token=abc", "--port=7600", "--port", "7600", "https://u:p@h"]})",
         Redacted{R"({"args": ["--api-key", )" + M + ", " + M + R"(, "--port=7600", "--port", "7600", )" + M +
                      "]}",
                  3}},
        {"a number after a secret option clears it", J, R"({"args": ["--token", 5, "x"]})",
         Redacted{R"({"args": ["--token", 5, "x"]})", 0}},
        {"numbers, booleans and null under secret keys", J,
         R"({"token": 12, "password": false, "secret": null})",
         Redacted{R"({"token": )" + M + R"(, "password": )" + M + R"(, "secret": )" + M + "}", 3}},
        {"nested under a secret key", J, R"({"key": [1, ["a", {"b": "c"}]]})",
         Redacted{R"({"key": [)" + M + ", [" + M + R"(, {"b": )" + M + "}]]}", 3}},
        {"empty env", J, "{\"env\": {}, \"headers\": []}\n", Redacted{"{\"env\": {}, \"headers\": []}\n", 0}},
        {"blank JSON", J, "  \n\t\r\n", Redacted{"  \n\t\r\n", 0}},
        {"blank with a byte-order mark", J, bom + " \n", Redacted{bom + " \n", 0}},
        {"JSON array", J, "[{\"env\": {\"a\": 1}}]", std::nullopt},
        {"JSON with a byte-order mark", J, bom + "{\"env\": {\"a\": 1}}", std::nullopt},
        {"JSON syntax error", J, "{\"env\": {\"a\": 1},}", std::nullopt},

        {"TOML env table", T, "[mcp_servers.x.env]\nA = \"1\"\nB = 'lit'\n",
         Redacted{"[mcp_servers.x.env]\nA = " + M + "\nB = " + L + "\n", 2}},
        {"TOML own entry in its own form", T, own_toml, Redacted{own_toml, 0}},
        {"TOML own entry's env table", T, "[mcp_servers.vantle.env]\nA = \"1\"\n",
         Redacted{"[mcp_servers.vantle.env]\nA = " + M + "\n", 1}},
        {"TOML multi-line string", T, "token = \"\"\"\nabc\ndef\"\"\"\nx = 1\n",
         Redacted{"token = " + M + "\nx = 1\n", 1}},
        {"TOML multi-line literal", T, "token = '''\nabc'''\n", Redacted{"token = " + L + "\n", 1}},
        {"TOML inline env", T, "env = { A = \"1\", B = [2, 'x'] }\n",
         Redacted{"env = { A = " + M + ", B = [" + M + ", " + L + "] }\n", 3}},
        {"TOML numbers, booleans and dates", T,
         "api_key = 12\nauth = true\ncookie = 1979-05-27\nsecret = 3.5\n",
         Redacted{"api_key = " + M + "\nauth = " + M + "\ncookie = " + M + "\nsecret = " + M + "\n", 4}},
        {"TOML arguments", T,
         "args = [\"--api-key\", \"x\", \"--token=y\", \"--port=7600\", \"--port\", \"7600\"]\n",
         Redacted{"args = [\"--api-key\", " + M + ", " + M + ", \"--port=7600\", \"--port\", \"7600\"]\n",
                  2}},
        {"TOML url", T, "[s]\nurl = \"https://u:p@h\" # c\n", Redacted{"[s]\nurl = " + M + " # c\n", 1}},
        {"TOML empty env", T, "[x.env]\n", Redacted{"[x.env]\n", 0}},
        {"TOML array of tables under env", T, "[[env]]\na = 1\n", Redacted{"[[env]]\na = " + M + "\n", 1}},
        {"TOML byte-order mark and multi-byte text on line 1", T,
         bom + "\"ké_token\" = \"vé\" # é\nb = 'ü'\n",
         Redacted{bom + "\"ké_token\" = " + M + " # é\nb = 'ü'\n", 1}},
        {"TOML CRLF", T, "a = 1\r\ntoken = \"x\"\r\nb = \"y\"\r\n",
         Redacted{"a = 1\r\ntoken = " + M + "\r\nb = \"y\"\r\n", 1}},
        {"TOML multi-byte values on several lines", T,
         "a = \"ä\"\n[\"é\".env]\nX = \"€€\"\nY = \"\"\"\nü\nß\"\"\"\n",
         Redacted{"a = \"ä\"\n[\"é\".env]\nX = " + M + "\nY = " + M + "\n", 2}},
        {"TOML dotted keys and tabs", T, "[s]\n\tenv.A = \"x\"\n\tb.token = 'y'\n\tc.d = \"z\"\n",
         Redacted{"[s]\n\tenv.A = " + M + "\n\tb.token = " + L + "\n\tc.d = \"z\"\n", 2}},
        {"TOML arrays of tables under a server's env", T,
         "[[mcp_servers.x.env]]\nA = 1\n[[mcp_servers.x.env]]\nA = 2\n",
         Redacted{"[[mcp_servers.x.env]]\nA = " + M + "\n[[mcp_servers.x.env]]\nA = " + M + "\n", 2}},
        {"TOML empty text", T, "", Redacted{"", 0}},
        {"TOML syntax error", T, "a = \n", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(redact_config(c.format, c.text), c.expected) << c.name;
}

TEST(Redact, DeepJsonGivesNothing) {
    // The walk recurses; nesting far beyond any configuration fails closed instead.
    std::string deep = "{\"a\": " + std::string(200000, '[') + std::string(200000, ']') + "}";
    EXPECT_EQ(redact_config(ConfigFormat::Json, deep), std::nullopt);
    // A hundred levels must still be walked to the bottom, where the user name in the URL makes
    // the single masked value.
    std::string fine = "{\"a\": " + std::string(100, '[') + "\"https://u@h\"" + std::string(100, ']') + "}";
    auto redacted = redact_config(ConfigFormat::Json, fine);
    ASSERT_TRUE(redacted);
    EXPECT_EQ(redacted->count, 1u);
}

// Container names must match as a whole, in any case, so "env_vars" is none. Secret keys match on
// a part of the name, which is why "monkey" is caught through "key".
TEST(Redact, Names) {
    for (auto key : {"env", "ENV", "Headers", "http_headers", "Env_Http_Headers"})
        EXPECT_TRUE(is_secret_container(key)) << key;
    for (auto key : {"env_vars", "envs", "header", ""})
        EXPECT_FALSE(is_secret_container(key)) << key;
    // The Kelvin sign must fold to an ordinary k for this key to read as "token". Its literal is
    // split because "e" is a hex digit and would otherwise be taken into the \xAA escape.
    for (auto key : {"API_KEY", "Authorization", "bearer_token_env_var", "monkey", "PASSWD", "Cookie",
                     "client_credentials", "my_secret",
                     "to\xE2\x84\xAA"
                     "en" /* KELVIN SIGN */})
        EXPECT_TRUE(is_secret_key(key)) << key;
    for (auto key : {"command", "args", "port", "url", "tok-en", ""})
        EXPECT_FALSE(is_secret_key(key)) << key;
}

// An @ counts only before the path and only after a scheme. A parameter needs a secret name
// followed by "=", so "?token" alone passes, and it may follow "?", "&", ";" or "#", even a "?"
// that lies inside the fragment.
TEST(Redact, Urls) {
    const std::pair<const char*, bool> cases[] = {
        {"https://user:pw@host/x", true},
        {"https://user@host", true},
        {"https://host/x@y", false},
        {"https://h/x?api_key=1", true},
        {"https://h/x?page=1&limit=2", false},
        {"https://h/x?a=1#token=2", true},
        {"https://h/x?a=1;Secret=2", true},
        {"https://h/x?token", false},
        {"plain text", false},
        {"user@host", false},
        {"https://h#x?token=1", true},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(url_has_credentials(value), expected) << value;
}

// Values planted the way real client files hold them: each either leaves the masked text or
// stays, as listed. The kept ones are tokens no rule can tell from ordinary text.
TEST(Redact, PlantedValues) {
    const auto J = ConfigFormat::Json;
    const auto T = ConfigFormat::Toml;
    struct Planted {
        const char* name;
        ConfigFormat format;
        std::string text;
        std::string secret;
        bool masked;
    };
    // Header lines and connection strings are recognised inside a value, whatever key or option
    // holds them. The rows marked false guard the other side: "design" and "sigma" merely contain
    // "sig", "path" and "pattern" merely contain "pat", and masking them would hide harmless
    // settings.
    const Planted cases[] = {
        {"--header value", J, R"({"args": ["--header", "Authorization: Bearer hdr-1111"]})", "hdr-1111",
         true},
        {"-H value", J, R"({"args": ["-H", "x-api-key: hdr-2222"]})", "hdr-2222", true},
        {"--header=", J, R"({"args": ["--header=Authorization: Bearer hdr-3333"]})", "hdr-3333", true},
        {"-H= with a key header", T, "args = [\"-H=X-Auth-Token:hdr-4444\"]\n", "hdr-4444", true},
        {"header line as a value", J,
         R"({"mcpServers": {"x": {"auth_line": "x", "h": "x-api-key: hdr-5555"}}})", "hdr-5555", true},
        {"header line in TOML", T, "[s]\nh = \"Authorization: Basic hdr-6666\"\n", "hdr-6666", true},
        {"sig in a URL", J, R"({"url": "https://b.example/c?sv=1&sig=sig-7777"})", "sig-7777", true},
        {"Signature in a URL", J, R"({"args": ["https://b.example/c?Signature=sig-8888&x=1"]})", "sig-8888",
         true},
        {"bearer key", J, R"({"bearer": "brr-9999"})", "brr-9999", true},
        {"pat key", J, R"({"GITHUB_PAT": "ghp_pat10"})", "ghp_pat10", true},
        {"--pat option", J, R"({"args": ["--pat", "ghp_pat11"]})", "ghp_pat11", true},
        {"pwd key", J, R"({"db_pwd": "pwd-12"})", "pwd-12", true},
        {"passphrase key", T, "ssh_passphrase = \"pp-13\"\n", "pp-13", true},
        {"jwt key", J, R"({"JWT": "eyJ-14"})", "eyJ-14", true},
        {"jwt argument", J, R"({"args": ["--jwt=eyJ-15"]})", "eyJ-15", true},
        {"x-api-key header line", J, R"({"args": ["x-api-key:hdr-16"]})", "hdr-16", true},
        {"connection string", J,
         R"({"mcpServers": {"db": {"args": ["Server=db;Database=app;User Id=sa;Password=cs-17"]}}})", "cs-17",
         true},
        {"connection string as a value", T, "[s]\nconn = \"Host=h; Port=5432; Pwd = cs-18\"\n", "cs-18",
         true},

        {"token in a URL path", J, R"({"url": "https://hooks.example/services/path-tok-19"})", "path-tok-19",
         false},
        {"value after curl's -k", J, R"({"args": ["-k", "insecure-20"]})", "insecure-20", false},
        {"token in free text", J, R"({"description": "uses ghp_free21 for pulls"})", "ghp_free21", false},
        {"path key", J, R"({"path": "/home/u/p22"})", "/home/u/p22", false},
        {"pattern key", T, "pattern = \"*.p23\"\n", "*.p23", false},
        {"--path option", J, R"({"args": ["--path", "/srv/p24"]})", "/srv/p24", false},
        {"ordinary header", J, R"({"args": ["-H", "Content-Type: application/p25"]})", "application/p25",
         false},
        {"ordinary URL query", J, R"({"url": "https://h/x?design=p26&sigma=2"})", "p26", false},
        {"semicolons without a secret", J, R"({"args": ["a=1;b=p27"]})", "p27", false},
    };
    for (const auto& c : cases) {
        auto redacted = redact_config(c.format, c.text);
        ASSERT_TRUE(redacted) << c.name;
        // Comparing the search result with masked checks both directions at once: a planted secret
        // that stays and an ordinary value that vanishes both fail.
        EXPECT_EQ(redacted->text.find(c.secret) == std::string::npos, c.masked)
            << c.name << ": " << redacted->text;
    }
    // The element starting with --header= goes as a whole, while -H followed by an ordinary header
    // stays, hence a count of 1. The parentheses around Redacted are needed because the macro
    // would split its arguments at the comma inside the braces.
    EXPECT_EQ(redact_config(J, R"({"args": ["--header=Authorization: Bearer x", "-H", "Accept: y"]})"),
              (Redacted{R"({"args": [)" + M + R"(, "-H", "Accept: y"]})", 1}));
}

// "pat" counts only when the ends of the name or a separator such as "_", "-" or "." bound it:
// "GITHUB_PAT" matches, "compat" does not. In URLs "sig" must be the full parameter name, so
// "my_sig" and a "sig=" in the path are left alone.
TEST(Redact, NamesBesideThePartsNeedles) {
    for (auto key :
         {"bearer", "SSH_PASSPHRASE", "db_pwd", "jwt_value", "GITHUB_PAT", "pat", "--pat", "x.pat", "PAT_1"})
        EXPECT_TRUE(is_secret_key(key)) << key;
    for (auto key : {"path", "pattern", "PATH", "spat", "pats", "compat"})
        EXPECT_FALSE(is_secret_key(key)) << key;
    const std::pair<const char*, bool> urls[] = {
        {"https://h/x?sig=1", true},    {"https://h/x?a=1&SIG=2", true}, {"https://h/x?signature=3", true},
        {"https://h/x?sigma=4", false}, {"https://h/x?my_sig=5", false}, {"https://h/sig=6", false},
    };
    for (const auto& [value, expected] : urls)
        EXPECT_EQ(url_has_credentials(value), expected) << value;
}

TEST(Redact, TomlSourceIndex) {
    // BOM, then "é" = "ü" CR LF, b = 1 LF.
    std::string text = bom + "\"\xC3\xA9\" = \"\xC3\xBC\"\r\nb = 1\n";
    TomlSourceIndex index(text);
    EXPECT_EQ(index.offset(1, 1), 3u);
    EXPECT_EQ(index.offset(1, 7), 10u);
    EXPECT_EQ(index.offset(1, 10), 14u);
    EXPECT_EQ(index.offset(2, 1), 16u);
    EXPECT_EQ(index.offset(2, 6), 21u);
    EXPECT_EQ(index.offset(2, 7), std::nullopt);
    EXPECT_EQ(index.offset(3, 1), 22u);
    EXPECT_EQ(index.offset(4, 1), std::nullopt);
    EXPECT_EQ(index.offset(0, 1), std::nullopt);
    // The end is exclusive: bytes 10 to 13 hold the quoted value, and 14 is the carriage return
    // behind it. A range whose end precedes its start gives nothing.
    EXPECT_EQ(index.range(1, 7, 1, 10), (ByteRange{10, 14}));
    EXPECT_EQ(index.range(1, 10, 1, 7), std::nullopt);
    // Not UTF-8 inside the line: the walk cannot count it.
    TomlSourceIndex broken("a\xFF = 1");
    EXPECT_EQ(broken.offset(1, 4), std::nullopt);
}

// Files full of planted secrets in every place the rules cover; each secret is a unique word.
class SecretFiles {
  public:
    explicit SecretFiles(uint32_t seed) : m_random(seed) {}

    // Holds the words planted in the latest text only. Both generators clear it first, so it must
    // be read before the next call.
    std::vector<std::string> secrets;

    // The order of the pieces matters in TOML: a key belongs to the last table header above it, so
    // url and bearer_token must be written before the .env and .http_headers headers, or they
    // would land in those tables.
    std::string toml() {
        secrets.clear();
        std::string out = "# settings\nmodel = \"o3\"\n";
        size_t servers = pick(4) + 1;
        for (size_t s = 0; s < servers; ++s) {
            out += "\n[mcp_servers.s" + std::to_string(s) + "]\ncommand = \"node\" # the program\n";
            out += "args = [" + toml_args() + "]\n";
            if (pick(2))
                out += "url = \"https://h/x?page=2&api_key=" + secret() + "\"\n";
            if (pick(2))
                out += "bearer_token = " + toml_value() + "\n";
            // Either the inline form or the table form, not both, since TOML forbids defining env
            // twice and the file would no longer parse.
            if (pick(2))
                out += "env = { A = " + toml_value() + ", B = [" + toml_value() + "] }\n";
            else
                out += "[mcp_servers.s" + std::to_string(s) + ".env]\nA = " + toml_value() +
                       "\n# note\nB = " + toml_value() + "\n";
            if (pick(2))
                out += "[mcp_servers.s" + std::to_string(s) + ".http_headers]\nAuthorization = \"Bearer " +
                       secret() + "\"\n";
        }
        return out;
    }

    std::string json() {
        secrets.clear();
        nlohmann::ordered_json servers = nlohmann::ordered_json::object();
        size_t count = pick(4) + 1;
        for (size_t s = 0; s < count; ++s) {
            nlohmann::ordered_json server = {{"command", "node"}, {"args", json_args()}};
            if (pick(2))
                server["url"] = "https://user:" + secret() + "@h/x";
            server["env"] = {{"A", json_value()}, {"B", json_value()}};
            if (pick(2))
                server["headers"] = {{"Authorization", "Bearer " + secret()}};
            // An array holding a bare value and an object, so masking has to reach through both
            // kinds of nesting below a secret key.
            if (pick(2))
                server["client_secret"] = {json_value(), {{"x", json_value()}}};
            servers["s" + std::to_string(s)] = server;
        }
        nlohmann::ordered_json document = {{"theme", "dark"}, {"mcpServers", servers}};
        // Compact output or an indent of 2 or 4, so that value positions are tried with and
        // without line breaks.
        return pick(2) ? document.dump(pick(2) ? 2 : 4) : document.dump();
    }

  private:
    size_t pick(size_t n) { return m_random() % n; }

    // The running count at the end keeps the words distinct even if the random number repeats: the
    // third secret of a file ends in "x2".
    std::string secret() {
        std::string word = "Zq" + std::to_string(m_random()) + "x" + std::to_string(secrets.size());
        secrets.push_back(word);
        return word;
    }

    // Covers the literal, multi-line and basic string forms and a bare integer, because each is
    // delimited differently in the source. Basic strings come up in two of five draws.
    std::string toml_value() {
        switch (pick(5)) {
        case 0:
            return "'" + secret() + "'";
        case 1:
            return "\"\"\"\n" + secret() + "\nmore\"\"\"";
        case 2: {
            // Lies between 900000000 and 999999998. Nine digits keep it from matching short
            // ordinary numbers such as the port 7600, which must stay in the output.
            std::string digits = std::to_string(900000000 + pick(99999999));
            secrets.push_back(digits);
            return digits;
        }
        default:
            return "\"" + secret() + "\"";
        }
    }

    nlohmann::ordered_json json_value() {
        if (pick(4) == 0) {
            auto number = 900000000 + pick(99999999);
            secrets.push_back(std::to_string(number));
            return number;
        }
        return secret();
    }

    // Adds zero to three extras to two harmless arguments. An option and its value are pushed
    // together, so the secret always stands directly behind --token; the --port pair is the
    // ordinary case that must not be masked.
    std::vector<std::string> arg_list() {
        std::vector<std::string> args{"-y", "server"};
        size_t count = pick(4);
        for (size_t i = 0; i < count; ++i) {
            switch (pick(5)) {
            case 0:
                args.push_back("--token");
                args.push_back(secret());
                break;
            case 1:
                args.push_back("--api-key=" + secret());
                break;
            case 2:
                args.push_back("https://u:" + secret() + "@host/x");
                break;
            case 3:
                args.push_back("https://host/x?api_key=" + secret());
                break;
            default:
                args.push_back("--port");
                args.push_back("7600");
            }
        }
        return args;
    }

    std::string toml_args() {
        std::string out;
        // JSON quoting serves here because these plain ASCII arguments read the same as TOML basic
        // strings.
        for (const auto& arg : arg_list())
            out += (out.empty() ? "" : ", ") + nlohmann::json(arg).dump();
        return out;
    }

    nlohmann::ordered_json json_args() { return arg_list(); }

    std::mt19937 m_random;
};

// Counts matches that do not overlap by resuming behind each one: "ab" in "abab" is found at 0 and
// 2, giving 2. The word must not be empty, or the search would never advance.
size_t occurrences(std::string_view text, std::string_view word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + word.size()))
        ++n;
    return n;
}

// Alternates 150 TOML and 150 JSON texts from one fixed seed, so a failing text comes up again on
// the next run. Each is checked for leaks at once; the comparison of structure is left to one
// Python run at the end.
TEST(Redact, GeneratedFilesLeakNothing) {
    SecretFiles files(1217);
    nlohmann::json pairs = nlohmann::json::array();
    for (int i = 0; i < 300; ++i) {
        bool toml = i % 2 == 0;
        std::string text = toml ? files.toml() : files.json();
        auto redacted = redact_config(toml ? ConfigFormat::Toml : ConfigFormat::Json, text);
        ASSERT_TRUE(redacted) << text;
        for (const auto& secret : files.secrets) {
            // Makes sure the secret was really in the input; without this, its absence from the
            // output would prove nothing.
            ASSERT_NE(text.find(secret), std::string::npos);
            EXPECT_EQ(redacted->text.find(secret), std::string::npos) << secret << "\n" << redacted->text;
        }
        // Ties the reported count to the masks visible in the text, which works because the
        // generators never write the mask themselves.
        EXPECT_EQ(redacted->count, occurrences(redacted->text, mask_text)) << redacted->text;
        pairs.push_back({toml ? "toml" : "json", text, redacted->text});
    }
    test_support::TempDir dir;
    auto path = dir.path / "pairs.json";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before Python opens it.
    std::ofstream(path) << pairs.dump();
    // Reads both texts with parsers independent of the tested code. shape keeps keys and list
    // lengths but turns each leaf into None, since a masked number rightly becomes a string.
    // Masked text that no longer parses raises an exception and so a failing exit code.
    const char* script = R"(
import json, sys, tomllib
def shape(v):
    if isinstance(v, dict):
        return {k: shape(x) for k, x in v.items()}
    if isinstance(v, list):
        return [shape(x) for x in v]
    return None
bad = 0
for kind, before, after in json.load(open(sys.argv[1])):
    read = tomllib.loads if kind == "toml" else json.loads
    if shape(read(before)) != shape(read(after)):
        bad += 1
        print(repr(before), repr(after))
print("differ", bad)
)";
    auto run = test_support::run({"/usr/bin/python3", "-c", script, path.string()}, {});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // Needed beside the exit code, because the script also ends normally when shapes differ and
    // reports that only in its last line.
    EXPECT_NE(run.out.find("differ 0"), std::string::npos) << run.out;
}

} // namespace
