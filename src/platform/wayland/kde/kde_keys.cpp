#include "platform/wayland/kde/kde_keys.h"

#include <algorithm>

namespace velq::platform {
namespace {

constexpr std::int32_t kQtShift = 0x02000000;
constexpr std::int32_t kQtCtrl = 0x04000000;
constexpr std::int32_t kQtAlt = 0x08000000;
constexpr std::int32_t kQtMeta = 0x10000000;

struct Named {
  std::uint32_t virtual_key;
  std::int32_t qt;
  std::uint32_t input;  // KEY_* of linux/input-event-codes.h
};

// Keys other than letters, digits and F-keys; the left one of each modifier pair first.
constexpr Named kNamed[] = {
    {8, 0x01000003, 14},   {9, 0x01000001, 15},   {13, 0x01000004, 28},  {16, 0x01000020, 42},
    {160, 0x01000020, 42}, {161, 0x01000020, 54}, {17, 0x01000021, 29},  {162, 0x01000021, 29},
    {163, 0x01000021, 97}, {18, 0x01000023, 56},  {164, 0x01000023, 56}, {165, 0x01000023, 100},
    {91, 0x01000022, 125}, {92, 0x01000022, 126}, {20, 0x01000024, 58},  {27, 0x01000000, 1},
    {32, 0x20, 57},        {33, 0x01000016, 104}, {34, 0x01000017, 109}, {35, 0x01000011, 107},
    {36, 0x01000010, 102}, {37, 0x01000012, 105}, {38, 0x01000013, 103}, {39, 0x01000014, 106},
    {40, 0x01000015, 108}, {45, 0x01000006, 110}, {46, 0x01000007, 111},
};

// KEY_* of the US keyboard's letters A..Z and digits 0..9.
constexpr std::uint32_t kLetters[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                        49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
constexpr std::uint32_t kDigits[10] = {11, 2, 3, 4, 5, 6, 7, 8, 9, 10};
// KEY_F1..KEY_F24.
constexpr std::uint32_t kFunction[24] = {59,  60,  61,  62,  63,  64,  65,  66,
                                         67,  68,  87,  88,  183, 184, 185, 186,
                                         187, 188, 189, 190, 191, 192, 193, 194};

std::int32_t modifier_flag(std::uint32_t key) {
  switch (key) {
    case 16:
    case 160:
    case 161:
      return kQtShift;
    case 17:
    case 162:
    case 163:
      return kQtCtrl;
    case 18:
    case 164:
    case 165:
      return kQtAlt;
    case 91:
    case 92:
      return kQtMeta;
    default:
      return 0;
  }
}

std::optional<std::int32_t> qt_key(std::uint32_t key) {
  if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9'))
    return static_cast<std::int32_t>(key);
  if (key >= 112 && key <= 135) return static_cast<std::int32_t>(0x01000030 + (key - 112));
  for (const Named& n : kNamed) {
    if (n.virtual_key == key) return n.qt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::int32_t> kde_qt_chord(std::span<const std::uint32_t> chord) {
  std::int32_t flags = 0;
  std::optional<std::uint32_t> other;
  for (const std::uint32_t key : chord) {
    if (const std::int32_t flag = modifier_flag(key)) {
      flags |= flag;
    } else if (other) {
      return std::nullopt;
    } else {
      other = key;
    }
  }
  if (!other) {
    if (chord.empty()) return std::nullopt;
    // The last modifier is the key that completes the chord.
    const std::uint32_t last = chord.back();
    flags &= ~modifier_flag(last);
    auto key = qt_key(last);
    if (!key) return std::nullopt;
    return flags | *key;
  }
  auto key = qt_key(*other);
  if (!key) return std::nullopt;
  return flags | *key;
}

bool kde_modifiers_only(std::span<const std::uint32_t> chord) {
  return !chord.empty() && std::all_of(chord.begin(), chord.end(),
                                       [](std::uint32_t k) { return modifier_flag(k) != 0; });
}

std::optional<std::uint32_t> kde_input_key(std::uint32_t virtual_key) {
  if (virtual_key >= 'A' && virtual_key <= 'Z') return kLetters[virtual_key - 'A'];
  if (virtual_key >= '0' && virtual_key <= '9') return kDigits[virtual_key - '0'];
  if (virtual_key >= 112 && virtual_key <= 135) return kFunction[virtual_key - 112];
  for (const Named& n : kNamed) {
    if (n.virtual_key == virtual_key) return n.input;
  }
  return std::nullopt;
}

}  // namespace velq::platform
