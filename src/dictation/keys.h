// Key names and the shortcut table: the vocabulary in which shortcuts are configured, held and
// recorded.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velq::dictation {

// An ordered set of key names in byte order (std::string compares its bytes as unsigned).
using KeySet = std::set<std::string>;

// The name of the key with this Windows virtual-key code: "Ctrl", "A", "F12", ...; codes
// without a name of their own give "Key {code}".
std::string key_name(std::uint32_t code);
// The virtual-key code a name stands for (the left key of a modifier pair, "Key {code}" its
// code); none for a name that no key has.
std::optional<std::uint32_t> key_code(std::string_view name);

// The shortcut table from configured key lists, in order: empty lists are skipped, names are
// kept as they stand (a name that no key has never matches).
std::vector<KeySet> parse_shortcuts(const std::vector<std::vector<std::string>>& lists);

// The names of a set in byte order.
std::vector<std::string> key_list(const KeySet& keys);

}  // namespace velq::dictation
