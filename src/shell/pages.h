// open_url's allow rule, open_page's address resolution, and the product website.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velq::shell {

// The cloud origin with its first "://cloud." made "://"; the origin itself without one.
std::string product_website(std::string_view cloud_origin);

// True when `url` begins with the cloud origin or the product website and the character after
// that prefix, if any, is "/", "?" or "#". Exact, case-sensitive.
bool url_allowed(std::string_view url, std::string_view cloud_origin);

// Resolves a URL reference against an absolute base address: a complete address replaces
// everything, "//" the authority, "/" the path, "?" the query, "#" the fragment; any other
// reference replaces the last path segment. Dot segments are removed. None when `base` is not
// an absolute hierarchical address.
std::optional<std::string> resolve_url(std::string_view base, std::string_view reference);

}  // namespace velq::shell
