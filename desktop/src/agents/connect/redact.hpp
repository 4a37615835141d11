#pragma once
// Masking the values of another program's configuration that look secret, before any of its
// lines is shown: the value tokens are replaced in place, so the masked text keeps the file's
// layout, comments, order and line breaks. Pure; anything the walks cannot place gives nothing
// rather than an unmasked text.

#include "agents/connect/config.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::agents::connect::redact {

// Six U+2022 BULLET characters.
inline constexpr std::string_view mask_text =
    "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";

struct Redacted {
    std::string text;
    size_t count = 0;
    bool operator==(const Redacted&) const = default;
};

std::optional<Redacted> redact_config(ConfigFormat format, std::string_view text);

// "env", "headers", "http_headers" or "env_http_headers", in any ASCII case.
bool is_secret_container(std::string_view key);

// The lower-cased key contains "token", "key", "secret", "password", "passwd", "auth",
// "credential", "cookie", "bearer", "passphrase", "pwd" or "jwt", or has "pat" as a whole
// word (the key cut at every character that is not an ASCII letter or digit).
bool is_secret_key(std::string_view key);

// A URL with user information before the host, or a query parameter named like a secret or
// named "sig" or "signature".
bool url_has_credentials(std::string_view value);

// The byte range [start, end) of a source region of toml++ in `text`, whose columns count code
// points and whose first line does not count a leading byte-order mark; nothing when the region
// does not lie on character boundaries inside the text.
struct ByteRange {
    size_t start;
    size_t end;
    bool operator==(const ByteRange&) const = default;
};

class TomlSourceIndex {
  public:
    explicit TomlSourceIndex(std::string_view text);
    std::optional<size_t> offset(size_t line, size_t column) const;
    std::optional<ByteRange> range(size_t begin_line, size_t begin_column, size_t end_line,
                                   size_t end_column) const;

  private:
    std::string_view m_text;
    std::vector<size_t> m_line_starts;
};

} // namespace vantle::agents::connect::redact
