/*
 * Recognises the site's own URLs by a case-sensitive prefix that ends in a slash.
 */
#include "orvanta/web_site.h"

namespace orvanta {

std::string_view web_site_prefix() { return ORVANTA_SITE_ORIGIN "/"; }

bool is_on_web_site(std::string_view url) { return url.starts_with(web_site_prefix()); }

}  // namespace orvanta
