// The node's JSON reader and writer.
//
// Two roads lead from bytes to records:
//  - the value road parses a whole text into a `Value` first (node-service answers, single blocks);
//    duplicate keys end with the last one, error texts carry no position;
//  - the text road reads a record straight from the bytes (register statistics and pages, the
//    stored identity) through `TextReader`; duplicate fields of a record are errors and every
//    error text ends with " at line {} column {}".
//
// `Value` is nlohmann's value type; its objects are std::map and so keep their keys in ascending
// byte order, which is the order every body the node writes must have. Numbers keep the three
// kinds the records distinguish: unsigned (0 .. 2^64-1 written without fraction and exponent),
// signed (-2^63 .. -1 likewise) and floating point (everything else, -0 included).
//
// All functions are pure and may be called from any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvanta::json {

using Value = nlohmann::json;

// Parses exactly one JSON value surrounded by optional whitespace. On failure the error is the
// reader's syntax text without position ("EOF while parsing a value", "trailing characters", ...).
std::expected<Value, std::string> parse_value(std::string_view text);

// Writes `value` compactly: no whitespace, keys in ascending byte order, non-ASCII as UTF-8.
// Bytes of a string that are not UTF-8 are written as U+FFFD.
std::string write_compact(const Value& value);

// Appends `text` to `out` as a JSON string: between double quotes, with quotes, backslashes and
// control characters escaped (RFC 8259); every other byte is copied unchanged.
void append_string(std::string& out, std::string_view text);

// The description of a value met, as reader errors name it: "null", "boolean `true`",
// "integer `5`", "floating point `2.0`", "string \"x\"", "sequence", "map".
std::string describe(const Value& value);

// Shortest decimal text that reads back as `d`, without exponent, keeping ".0" for whole values
// ("2.0", "-0.0", "0.1", "100000000000000000000.0").
std::string format_float(double d);

}  // namespace orvanta::json
