// Semantic versions (MAJOR.MINOR.PATCH[-PRE][+BUILD]) and the order that decides whether a
// release is newer than the running program.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velq::update {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // dot-separated pre-release identifiers
  std::vector<std::string> build;  // dot-separated build-metadata identifiers
};

// Parses the strict form: no leading "v", no white space, numbers without leading zeros (also
// numeric pre-release identifiers), identifiers of [0-9A-Za-z-], none empty. Numbers above
// 2^64-1 are refused. The error names the text.
Result<SemanticVersion> parse_version(std::string_view text);

// Major, minor, patch; then the pre-release (a version without one ranks above the same version
// with one); then the build metadata (a version with it ranks above the same version without).
// Identifier lists compare one by one: numeric ones by value and below alphanumeric ones,
// alphanumeric ones in ASCII order, and a list that is a prefix of a longer one ranks lower.
std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace velq::update
