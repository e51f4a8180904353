#include "desktop/sites.h"

#include <unicode/uchar.h>

#include <array>
#include <utility>

#include "base/hex.h"
#include "base/text.h"
#include "base/utf8.h"

namespace velq::desktop {
namespace {

constexpr std::array<std::string_view, 14> FillerWords = {
    "my",   "the",      "a",    "our", "website", "site",     "page",
    "homepage", "home", "app", "web", "account", "official", "www"};

struct SiteAlias {
  std::string_view alias;
  std::string_view site;
};

constexpr std::array<SiteAlias, 12> SiteAliases = {{
    {"googledocs", "docs"},
    {"googledrive", "drive"},
    {"googlecalendar", "calendar"},
    {"googlemaps", "maps"},
    {"googlesheets", "sheets"},
    {"hn", "hackernews"},
    {"ycombinator", "hackernews"},
    {"yt", "youtube"},
    {"gh", "github"},
    {"googlemail", "gmail"},
    {"hotmail", "outlook"},
    {"wiki", "wikipedia"},
}};

// Rows whose address is not fixed here: the engine's own pages and the cloud app.
constexpr std::string_view kSearchOrigin = "@search";
constexpr std::string_view kCloudOrigin = "@cloud";

struct SiteRow {
  std::string_view site;
  std::string_view origin;  // a fixed origin, kSearchOrigin or kCloudOrigin
  std::string_view path;
};

constexpr std::array<SiteRow, 45> SiteTable = {{
    {"amazon", "https://www.amazon.com", "/"},
    {"aws", "https://console.aws.amazon.com", "/"},
    {"bing", "https://www.bing.com", "/"},
    {"calendar", "https://calendar.google.com", "/"},
    {"chatgpt", "https://chatgpt.com", "/"},
    {"claude", "https://claude.ai", "/"},
    {"cloudflare", "https://dash.cloudflare.com", "/"},
    {"discord", "https://discord.com", "/app"},
    {"docs", "https://docs.google.com", "/"},
    {"drive", "https://drive.google.com", "/"},
    {"dropbox", "https://www.dropbox.com", "/home"},
    {"ebay", "https://www.ebay.com", "/"},
    {"facebook", "https://www.facebook.com", "/"},
    {"figma", "https://www.figma.com", "/files"},
    {"github", "https://github.com", "/"},
    {"gitlab", "https://gitlab.com", "/"},
    {"gmail", "https://mail.google.com", "/"},
    {"google", kSearchOrigin, "/"},
    {"hackernews", "https://news.ycombinator.com", "/"},
    {"instagram", "https://www.instagram.com", "/"},
    {"linear", "https://linear.app", "/"},
    {"linkedin", "https://www.linkedin.com", "/feed/"},
    {"maps", kSearchOrigin, "/maps"},
    {"medium", "https://medium.com", "/"},
    {"netflix", "https://www.netflix.com", "/browse"},
    {"notion", "https://www.notion.so", "/"},
    {"outlook", "https://outlook.live.com", "/mail/"},
    {"producthunt", "https://www.producthunt.com", "/"},
    {"reddit", "https://www.reddit.com", "/"},
    {"sheets", "https://docs.google.com", "/spreadsheets/"},
    {"slack", "https://app.slack.com", "/client"},
    {"spotify", "https://open.spotify.com", "/"},
    {"stackoverflow", "https://stackoverflow.com", "/"},
    {"stripe", "https://dashboard.stripe.com", "/"},
    {"tiktok", "https://www.tiktok.com", "/"},
    {"twitch", "https://www.twitch.tv", "/"},
    {"twitter", "https://x.com", "/home"},
    {"velquor", kCloudOrigin, "/"},
    {"vercel", "https://vercel.com", "/dashboard"},
    {"whatsapp", "https://web.whatsapp.com", "/"},
    {"wikipedia", "https://en.wikipedia.org", "/"},
    {"x", "https://x.com", "/home"},
    {"yahoo", "https://www.yahoo.com", "/"},
    {"youtube", "https://www.youtube.com", "/"},
    {"zoom", "https://zoom.us", "/"},
}};

constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/142.0 Safari/537.36";
constexpr std::string_view kConsentCookie = "CONSENT=YES+cb; SOCS=CAI";

bool is_word_char(char32_t c) {
  if (c == U'.' || c == U'\'') return true;
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Hands out the meaningful words of a lower-cased text, one per call.
class SiteWordSplitter {
 public:
  explicit SiteWordSplitter(std::string_view text) : points_(code_points(text)) {}

  // The next piece between separators (empty pieces included); none when the text is used up.
  std::optional<std::u32string> next_piece() {
    if (at_ > points_.size()) return std::nullopt;
    std::size_t end = at_;
    while (end < points_.size() && is_word_char(points_[end])) ++end;
    std::u32string piece = points_.substr(at_, end - at_);
    at_ = end + 1;
    return piece;
  }

 private:
  std::u32string points_;
  std::size_t at_ = 0;
};

std::optional<std::string> next_site_word(SiteWordSplitter& words) {
  while (auto piece = words.next_piece()) {
    std::u32string& p = *piece;
    while (p.size() >= 2 && p.ends_with(U"'s")) p.resize(p.size() - 2);
    auto trimmed = [](char32_t c) { return c == U'\'' || c == U'.'; };
    while (!p.empty() && trimmed(p.back())) p.pop_back();
    std::size_t front = 0;
    while (front < p.size() && trimmed(p[front])) ++front;
    p.erase(0, front);
    if (p.empty()) continue;
    std::string word;
    for (char32_t c : p) append_utf8(word, c);
    bool filler = false;
    for (auto f : FillerWords) filler = filler || word == f;
    if (!filler) return word;
  }
  return std::nullopt;
}

void strip_prefixes(std::string& text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.erase(0, prefix.size());
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
        hex_digit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool holds_only_header_bytes(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

// A line feed or another control character would act as a key when the address is typed.
bool holds_control_chars(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// The candidate address of a redirect target: its decoded q= value, else the whole target.
std::string candidate_of(std::string_view location) {
  std::size_t start = 0;
  while (start <= location.size()) {
    std::size_t end = location.find_first_of("?&", start);
    if (end == std::string_view::npos) end = location.size();
    const std::string_view piece = location.substr(start, end - start);
    if (piece.starts_with("q=")) return utf8_lossy(percent_decode(piece.substr(2)));
    start = end + 1;
  }
  return std::string(location);
}

}  // namespace

std::string normalize_site_name(std::string_view name) {
  std::string text = lower_case(name);
  for (std::size_t at = 0; (at = text.find("\xE2\x80\x99", at)) != std::string::npos;) {
    text.replace(at, 3, "'");
    ++at;
  }
  strip_prefixes(text, "https://");
  strip_prefixes(text, "http://");
  std::string key;
  SiteWordSplitter words(text);
  while (auto word = next_site_word(words)) key += *word;
  for (std::string_view suffix : {".com", ".org", ".tv", ".ai", ".so", ".app"}) {
    while (key.ends_with(suffix)) key.resize(key.size() - suffix.size());
  }
  return key;
}

std::string query_escape_byte(unsigned char byte) {
  const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                     (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                     byte == '~';
  if (plain) return std::string(1, static_cast<char>(byte));
  if (byte == ' ') return "+";
  static constexpr char kHex[] = "0123456789ABCDEF";
  return {'%', kHex[byte >> 4], kHex[byte & 15]};
}

SiteResolver::SiteResolver(ClientFactory make_client, std::string search_origin,
                           std::string cloud_origin)
    : make_client_(std::move(make_client)),
      search_origin_(std::move(search_origin)),
      cloud_origin_(std::move(cloud_origin)) {
  while (search_origin_.ends_with('/')) search_origin_.pop_back();
  while (cloud_origin_.ends_with('/')) cloud_origin_.pop_back();
  std::string host = search_origin_;
  if (auto scheme = host.find("://"); scheme != std::string::npos) host.erase(0, scheme + 3);
  if (auto dot = host.find('.'); dot != std::string::npos) host.erase(0, dot + 1);
  rejection_text_ = host + "/search";
}

std::string SiteResolver::search_results_address(std::string_view name) const {
  std::string address = search_origin_ + "/search?q=";
  for (char c : name) address += query_escape_byte(static_cast<unsigned char>(c));
  return address;
}

std::optional<std::string> SiteResolver::table_address(const std::string& key) const {
  std::string_view site = key;
  for (const auto& alias : SiteAliases) {
    if (alias.alias == key) site = alias.site;
  }
  for (const auto& row : SiteTable) {
    if (row.site != site) continue;
    const std::string origin = row.origin == kSearchOrigin  ? search_origin_
                               : row.origin == kCloudOrigin ? cloud_origin_
                                                            : std::string(row.origin);
    return origin + std::string(row.path);
  }
  return std::nullopt;
}

std::optional<std::string> SiteResolver::ask_web(std::string_view name) const {
  auto client = make_client_ ? make_client_() : nullptr;
  if (!client) return std::nullopt;
  platform::HttpRequest request{
      .url = search_results_address(name) + "&btnI=1",
      .headers = {{"User-Agent", std::string(kUserAgent)},
                  {"Cookie", std::string(kConsentCookie)}},
      .connect_timeout = kSiteLookupLimit,
      .timeout = kSiteLookupLimit,
      .follow_redirects = false,
      .head_only = true,
  };
  auto response = client->get(request);
  if (!response || !response->location) return std::nullopt;
  const std::string& location = *response->location;
  if (!holds_only_header_bytes(location)) return std::nullopt;
  std::string candidate = candidate_of(location);
  if (!candidate.starts_with("http") || candidate.find(rejection_text_) != std::string::npos ||
      holds_control_chars(candidate)) {
    return std::nullopt;
  }
  return candidate;
}

std::string SiteResolver::resolve_site_url(std::string_view name) {
  const std::string key = normalize_site_name(name);
  if (auto address = table_address(key)) return *address;
  {
    std::lock_guard<std::mutex> hold(cache_mutex_);
    if (cache_) {
      if (auto it = cache_->find(key); it != cache_->end()) return it->second;
    }
  }
  auto candidate = ask_web(name);
  if (!candidate) return search_results_address(name);
  std::lock_guard<std::mutex> hold(cache_mutex_);
  if (!cache_) cache_ = std::make_unique<std::unordered_map<std::string, std::string>>();
  (*cache_)[key] = *candidate;
  return *candidate;
}

}  // namespace velq::desktop
