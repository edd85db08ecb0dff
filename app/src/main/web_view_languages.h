// The languages the page's web view reports to the page (its navigator.language and languages).
//
// The page picks German or English from the browser's language. The web view would otherwise
// derive it from the C library's locale, which falls back to American English whenever the
// environment names a locale that is not installed, and which ignores LANGUAGE: the page could then
// speak another language than the tray. Both therefore follow the same list of the environment.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace orvanta {

// The user's languages (preferred_languages of tray_menu.h) as language tags, in order: each name
// loses its codeset (".UTF-8") and modifier ("@euro") and its "_" becomes "-", so "de_AT.UTF-8"
// gives "de-AT". Names that are not a language (empty, "C", "POSIX", anything but ASCII letters,
// digits, "_" and "-") and repeats are left out. An empty result leaves the web view's own choice.
std::vector<std::string> web_view_languages(std::span<const std::string> languages);

}  // namespace orvanta
