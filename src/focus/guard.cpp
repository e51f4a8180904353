#include "focus/guard.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "base/exe_names.h"
#include "base/text.h"
#include "base/utf8.h"

namespace velq::focus {
namespace {

bool is_word_char(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  const auto type = u_charType(static_cast<UChar32>(c));
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) ||
         type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string to_utf8(std::u32string_view points) {
  std::string out;
  for (char32_t c : points) append_utf8(out, c);
  return out;
}

template <std::size_t N>
bool listed(std::string_view stem, const std::array<std::string_view, N>& table) {
  return std::find(table.begin(), table.end(), stem) != table.end();
}

bool any_ascii_equal(const std::vector<std::string>& list, std::string_view name) {
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& e) { return ascii_equal(e, name); });
}

}  // namespace

bool ascii_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

std::string_view without_slash_prefix(std::string_view entry) {
  while (entry.starts_with("/ ")) entry.remove_prefix(2);
  return entry;
}

bool contains_word(std::string_view text, std::string_view word) {
  const std::u32string w = code_points(lower_case(trim_white(word)));
  if (w.empty()) return false;
  const std::u32string t = code_points(lower_case(text));
  const bool starts_word = is_word_char(w.front());
  const bool ends_word = is_word_char(w.back());
  for (std::size_t at = t.find(w); at != std::u32string::npos; at = t.find(w, at + w.size())) {
    const std::size_t end = at + w.size();
    if (starts_word && at > 0 && is_word_char(t[at - 1])) continue;
    if (ends_word && end < t.size() && is_word_char(t[end])) continue;
    return true;
  }
  return false;
}

std::string page_title_of(std::string_view title) {
  std::u32string points = code_points(title);
  std::erase_if(points, [](char32_t c) {
    return c == 0x200B || c == 0x200E || c == 0x200F || c == 0xFEFF;
  });
  const std::string t(trim_white(to_utf8(points)));
  const std::u32string t_points = code_points(t);
  for (std::string_view name : BROWSER_NAMES) {
    if (ascii_equal(t, name)) return {};
    for (std::string_view sep : BROWSER_SUFFIX_SEPARATORS) {
      const std::u32string suffix = code_points(lower_case(std::string(sep) + std::string(name)));
      if (t_points.size() < suffix.size()) continue;
      const std::u32string_view tail(t_points.data() + t_points.size() - suffix.size(),
                                     suffix.size());
      if (code_points(lower_case(to_utf8(tail))) != suffix) continue;
      return std::string(trim_white(
          to_utf8(std::u32string_view(t_points.data(), t_points.size() - suffix.size()))));
    }
  }
  return t;
}

std::string title_site_name(std::string_view title) {
  std::string x(title);
  for (std::string_view sep : TITLE_SEPARATORS) {
    const std::size_t at = x.rfind(sep);
    if (at == std::string::npos) continue;
    std::string after = x.substr(at + sep.size());
    if (code_points(trim_white(after)).size() >= 2) x = std::move(after);
  }
  std::u32string points = code_points(trim_white(x));
  if (points.size() > 60) points.resize(60);
  return to_utf8(points);
}

GuardVerdict guard_verdict(std::string_view path, std::string_view title, const Plan& plan) {
  using Kind = GuardVerdict::Kind;
  const std::string stem = exe_stem(path);
  const std::string name = trim_white(title).empty() ? stem : title_site_name(title);
  if (listed(stem, EXEMPT_PROCESSES)) return {};
  std::string game_path = lower_case(path);
  std::replace(game_path.begin(), game_path.end(), '/', '\\');
  for (std::string_view fragment : GAME_PATHS) {
    if (game_path.find(fragment) != std::string::npos) return {Kind::kHide, name};
  }
  if (any_ascii_equal(plan.apps, stem)) return {Kind::kHide, name};
  if (stem == "applicationframehost") {
    const auto named = [&](const std::vector<std::string>& list) {
      return std::any_of(list.begin(), list.end(),
                         [&](const std::string& e) { return contains_word(title, e); });
    };
    if (named(plan.locked) || named(plan.apps)) {
      return {Kind::kHide, std::string(trim_white(title))};
    }
    return {};
  }
  if (!is_browser_exe(path)) return {};
  const std::string page = page_title_of(title);
  if (page.empty()) return {};
  for (const auto& entry : plan.locked) {
    if (any_ascii_equal(plan.open, entry)) continue;
    if (contains_word(page, entry)) {
      return {Kind::kLock, std::string(without_slash_prefix(entry))};
    }
  }
  for (const auto& entry : plan.open) {
    if (contains_word(page, entry)) return {};
  }
  return {Kind::kAsk, title_site_name(page)};
}

}  // namespace velq::focus
