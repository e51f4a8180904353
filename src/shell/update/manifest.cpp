#include "shell/update/manifest.h"

#include "base/json.h"

namespace velq::update {
namespace {

constexpr std::string_view kManifestFields[] = {"version",   "notes", "pub_date",
                                                "platforms", "url",   "signature"};
constexpr std::string_view kPackageFields[] = {"url", "signature"};

bool digits_at(std::string_view s, std::size_t at, std::size_t count) {
  if (at + count > s.size()) return false;
  for (std::size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

int number_at(std::string_view s, std::size_t at, std::size_t count) {
  int n = 0;
  for (std::size_t i = at; i < at + count; ++i) n = n * 10 + (s[i] - '0');
  return n;
}

// RFC 3339 date-time: YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM); "t", "z" and a space
// in place of "T" are allowed as the RFC allows. Field ranges are checked, not the calendar.
bool is_rfc3339(std::string_view s) {
  if (!digits_at(s, 0, 4) || s.size() < 20 || s[4] != '-' || !digits_at(s, 5, 2) || s[7] != '-' ||
      !digits_at(s, 8, 2) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') ||
      !digits_at(s, 11, 2) || s[13] != ':' || !digits_at(s, 14, 2) || s[16] != ':' ||
      !digits_at(s, 17, 2)) {
    return false;
  }
  const int month = number_at(s, 5, 2), day = number_at(s, 8, 2), hour = number_at(s, 11, 2),
            minute = number_at(s, 14, 2), second = number_at(s, 17, 2);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return false;
  }
  std::size_t at = 19;
  if (s[at] == '.') {
    const std::size_t start = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == start) return false;
  }
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) return at + 1 == s.size();
  if (at >= s.size() || (s[at] != '+' && s[at] != '-')) return false;
  return at + 6 == s.size() && digits_at(s, at + 1, 2) && s[at + 3] == ':' &&
         digits_at(s, at + 4, 2) && number_at(s, at + 1, 2) <= 23 && number_at(s, at + 4, 2) <= 59;
}

Result<std::string> member_string(const RecordReader& record, std::string_view key) {
  VELQ_ASSIGN_OR_RETURN(auto value, record.require(key));
  return read_string(*value);
}

}  // namespace

Result<Release> parse_manifest(std::string_view text, std::string_view target) {
  VELQ_ASSIGN_OR_RETURN(auto doc, parse_json(text));
  const DuplicateKeys* dups = doc.duplicates.get();
  VELQ_ASSIGN_OR_RETURN(auto record, RecordReader::open(doc.value, "struct RemoteRelease",
                                                        kManifestFields, dups, false));

  Release release;
  VELQ_ASSIGN_OR_RETURN(auto version, member_string(record, "version"));
  VELQ_ASSIGN_OR_RETURN(auto parsed, parse_version(version));
  release.version = std::move(parsed);
  release.version_text = std::move(version);

  VELQ_ASSIGN_OR_RETURN(auto notes, read_optional_string(record.get("notes")));
  release.notes = std::move(notes);
  VELQ_ASSIGN_OR_RETURN(auto date, read_optional_string(record.get("pub_date")));
  if (date && !is_rfc3339(*date)) return unexpected("\"" + *date + "\" is no RFC 3339 date.");
  release.pub_date = std::move(date);

  const RecordReader* source = &record;
  std::optional<RecordReader> entry;
  if (const Json* platforms = record.get("platforms"); platforms && !platforms->is_null()) {
    const std::string_view keys[] = {target};
    VELQ_ASSIGN_OR_RETURN(auto targets, RecordReader::open(*platforms, "a map", keys, dups, false));
    const Json* package = targets.get(target);
    if (!package) return unexpected("The release has no package for " + std::string(target) + ".");
    auto opened =
        RecordReader::open(*package, "struct ReleaseManifestPlatform", kPackageFields, dups, false);
    if (!opened) return unexpected(opened.error());
    entry = std::move(*opened);
    source = &*entry;
  }
  VELQ_ASSIGN_OR_RETURN(auto url, member_string(*source, "url"));
  VELQ_ASSIGN_OR_RETURN(auto signature, member_string(*source, "signature"));
  release.url = std::move(url);
  release.signature = std::move(signature);
  return release;
}

}  // namespace velq::update
