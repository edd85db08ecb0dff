/*
 * Reduces locale names to language tags, keeping their order of preference. Each name is cut,
 * checked, converted and compared with the tags already kept; one that fails is skipped without
 * affecting the others.
 */
#include "web_view_languages.h"

#include <algorithm>

namespace orvanta {
namespace {

bool is_tag_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// Folds ASCII letters only, independent of the C locale. Texts of different length are unequal, so
// "C" does not match "ca".
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

std::vector<std::string> web_view_languages(std::span<const std::string> languages) {
  std::vector<std::string> out;
  for (const std::string& name : languages) {
    // With neither character present the whole name is kept; ".UTF-8" leaves an empty tag, which
    // the next line skips.
    std::string tag = name.substr(0, name.find_first_of(".@"));
    if (tag.empty() || !std::ranges::all_of(tag, is_tag_char)) continue;
    // The locales without a language: "C" and "POSIX" (also as "C.UTF-8").
    if (equals_ignoring_case(tag, "C") || equals_ignoring_case(tag, "POSIX")) continue;
    std::ranges::replace(tag, '_', '-');
    // Compared after the replacement, so "de_AT.UTF-8" and "de-AT" count as one, at the place of
    // the first.
    if (std::ranges::find(out, tag) == out.end()) out.push_back(std::move(tag));
  }
  return out;
}

}  // namespace orvanta
