#pragma once
// Structural equality of parsed configuration documents, of our own rather than the parsers':
// numbers of different kinds never match (an unsigned integer, a negative integer and a float
// are three kinds in JSON, so 1 differs from 1.0), member order never matters, and formatting
// and comments are gone before we look.

#include <nlohmann/json.hpp>
#include <toml++/toml.h>

namespace vantle::agents::connect {

// Walks without recursion: a configuration file may nest deeper than the stack allows.
bool json_equal(const nlohmann::json& a, const nlohmann::json& b);

// Date-times compare date, time and offset; floats by IEEE equality, except that NaN equals
// NaN, so that an unchanged file holding one is not taken for a changed one.
bool toml_equal(const toml::node& a, const toml::node& b);

} // namespace vantle::agents::connect
