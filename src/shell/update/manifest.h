// The release manifest that the update endpoint serves.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/update/version.h"

namespace velq::update {

struct Release {
  SemanticVersion version;
  std::string version_text;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339
  std::string url;                      // of the package
  std::string signature;                // minisign signature of the package
};

// Reads a manifest object: `version` (required), `notes` and `pub_date` (optional, null allowed),
// and the package as `platforms`.<target> {`url`, `signature`} or, without `platforms`, as
// top-level `url` and `signature`. Unknown keys are skipped; a repeated known key, a wrong type,
// a bad version or date, or no entry for `target` is an error.
Result<Release> parse_manifest(std::string_view text, std::string_view target);

}  // namespace velq::update
