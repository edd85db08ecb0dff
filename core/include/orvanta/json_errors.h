// The texts with which the JSON reader and the record readers fail.
//
// Syntax texts are fixed; the record texts are templates filled with keys, descriptions of the
// value met ("integer `5`", see `describe`) and expected texts ("a string", "u64",
// "struct Header", ...). None of them carries a position; the text road appends one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvanta::json {

inline constexpr std::string_view kEofWhileParsingList = "EOF while parsing a list";
inline constexpr std::string_view kEofWhileParsingObject = "EOF while parsing an object";
inline constexpr std::string_view kEofWhileParsingString = "EOF while parsing a string";
inline constexpr std::string_view kEofWhileParsingValue = "EOF while parsing a value";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr std::string_view kExpectedSomeIdent = "expected ident";
inline constexpr std::string_view kExpectedSomeValue = "expected value";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kInvalidUnicodeCodePoint = "invalid unicode code point";
inline constexpr std::string_view kControlCharacterWhileParsingString =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kKeyMustBeAString = "key must be a string";
inline constexpr std::string_view kLoneLeadingSurrogateInHexEscape =
    "lone leading surrogate in hex escape";
inline constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kRecursionLimitExceeded = "recursion limit exceeded";

// Expected texts of the field rules.
inline constexpr std::string_view kExpectedText = "a string";
inline constexpr std::string_view kExpectedUnsigned = "u64";
inline constexpr std::string_view kExpectedBoolean = "a boolean";
inline constexpr std::string_view kExpectedSequence = "a sequence";
// What an array form with too many elements expected, on the value road.
inline constexpr std::string_view kExpectedFewerElements = "fewer elements in array";

// "missing field `{key}`"
std::string missing_field_text(std::string_view key);
// "duplicate field `{key}`"
std::string duplicate_field_text(std::string_view key);
// "invalid type: {unexpected}, expected {expected}"
std::string invalid_type_text(std::string_view unexpected, std::string_view expected);
// "invalid value: {unexpected}, expected {expected}"
std::string invalid_value_text(std::string_view unexpected, std::string_view expected);
// "invalid length {length}, expected {expected}"
std::string invalid_length_text(std::size_t length, std::string_view expected);

}  // namespace orvanta::json
