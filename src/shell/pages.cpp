#include "shell/pages.h"

#include <cctype>
#include <vector>

namespace velq::shell {
namespace {

bool has_prefix_then_boundary(std::string_view url, std::string_view prefix) {
  if (prefix.empty() || url.substr(0, prefix.size()) != prefix) return false;
  if (url.size() == prefix.size()) return true;
  const char next = url[prefix.size()];
  return next == '/' || next == '?' || next == '#';
}

// The scheme's length when `text` starts with one ("https:"), else 0.
std::size_t scheme_length(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == ':') return i;
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 1;  // path begins with "/"
  bool trailing_slash = false;
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    trailing_slash = false;
    if (segment == "..") {
      if (!out.empty()) out.pop_back();
      trailing_slash = true;
    } else if (segment == ".") {
      trailing_slash = true;
    } else {
      out.push_back(segment);
    }
    start = end + 1;
  }
  std::string result;
  for (auto segment : out) result.append("/").append(segment);
  if (trailing_slash || result.empty()) result.push_back('/');
  return result;
}

// WHATWG parsing drops tabs and newlines anywhere and C0 controls or spaces at either end, and
// reads a backslash as a slash in these schemes.
constexpr std::string_view kEdgeJunk(
    "\x01\x02\x03\x04\x05\x06\x07\x08\x0b\x0c\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19"
    "\x1a\x1b\x1c\x1d\x1e\x1f \0",
    30);

std::string clean_reference(std::string_view reference) {
  std::string out;
  for (char c : reference) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    out.push_back(c == '\\' ? '/' : c);
  }
  const auto first = out.find_first_not_of(kEdgeJunk);
  if (first == std::string::npos) return {};
  const auto last = out.find_last_not_of(kEdgeJunk);
  return out.substr(first, last - first + 1);
}

}  // namespace

std::string product_website(std::string_view cloud_origin) {
  std::string site(cloud_origin);
  if (auto at = site.find("://cloud."); at != std::string::npos) site.replace(at, 9, "://");
  return site;
}

bool url_allowed(std::string_view url, std::string_view cloud_origin) {
  return has_prefix_then_boundary(url, cloud_origin) ||
         has_prefix_then_boundary(url, product_website(cloud_origin));
}

std::optional<std::string> resolve_url(std::string_view base, std::string_view reference) {
  const std::size_t scheme = scheme_length(base);
  if (scheme == 0 || base.substr(scheme, 3) != "://") return std::nullopt;
  const std::string ref = clean_reference(reference);
  if (scheme_length(ref) != 0) return ref;

  const std::size_t authority_end = std::min(base.find_first_of("/?#", scheme + 3), base.size());
  const std::string_view origin = base.substr(0, authority_end);
  std::string_view rest = base.substr(authority_end);
  const std::string_view no_fragment = base.substr(0, std::min(base.find('#'), base.size()));
  std::string_view path = rest.substr(0, std::min(rest.find_first_of("?#"), rest.size()));
  if (path.empty()) path = "/";

  if (ref.rfind("//", 0) == 0) {
    const std::string address = std::string(base.substr(0, scheme + 1)) + ref;
    const auto host_end = std::min(address.find_first_of("/?#", scheme + 3), address.size());
    std::string tail = address.substr(host_end);
    const auto q = std::min(tail.find_first_of("?#"), tail.size());
    const std::string p = tail.substr(0, q);
    return address.substr(0, host_end) + remove_dot_segments(p.empty() ? "/" : p) + tail.substr(q);
  }
  if (ref.empty()) return std::string(no_fragment);
  if (ref[0] == '#') return std::string(no_fragment) + ref;
  if (ref[0] == '?') return std::string(origin) + std::string(path) + ref;

  const auto q = std::min(ref.find_first_of("?#"), ref.size());
  std::string merged;
  if (ref[0] == '/') {
    merged = ref.substr(0, q);
  } else {
    merged = std::string(path.substr(0, path.rfind('/') + 1)) + ref.substr(0, q);
  }
  return std::string(origin) + remove_dot_segments(merged) + ref.substr(q);
}

}  // namespace velq::shell
