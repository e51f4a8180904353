#include "shell/update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace velq::update {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::string> from_base64(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// Lines without their line ends; a final line end adds no empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto at = text.find('\n');
    std::string_view line = text.substr(0, at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return lines;
}

// A file given as itself or as the base64 of its text.
std::optional<std::string> file_text(std::string_view text) {
  if (text.starts_with(kUntrusted)) return std::string(text);
  auto decoded = from_base64(text);
  if (decoded && decoded->starts_with(kUntrusted)) return decoded;
  return std::nullopt;
}

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

Result<MinisignKey> parse_public_key(std::string_view text) {
  if (text.empty()) return unexpected("No update key is set.");
  std::string key_line(text);
  if (auto file = file_text(text)) {
    const auto lines = lines_of(*file);
    if (lines.size() != 2) return unexpected("The update key file is not two lines.");
    key_line = std::string(lines[1]);
  }
  const auto raw = from_base64(key_line);
  if (!raw || raw->size() != 42 || !raw->starts_with("Ed")) {
    return unexpected("The update key is no minisign public key.");
  }
  MinisignKey key;
  std::copy_n(bytes(*raw) + 2, 8, key.key_id.begin());
  std::copy_n(bytes(*raw) + 10, 32, key.public_key.begin());
  return key;
}

Result<std::string> verify_minisign(const MinisignKey& key, std::string_view data,
                                    std::string_view signature) {
  if (!sodium_ready()) return unexpected("The signature library could not start.");
  const auto file = file_text(signature);
  if (!file) return unexpected("The signature is no minisign signature file.");
  const auto lines = lines_of(*file);
  if (lines.size() != 4 || !lines[2].starts_with(kTrusted)) {
    return unexpected("The signature file is not four lines with a trusted comment.");
  }
  const auto sig = from_base64(lines[1]);
  if (!sig || sig->size() != 74) return unexpected("The signature line is malformed.");
  const std::string_view algorithm = std::string_view(*sig).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED")
    return unexpected("The signature algorithm is unknown.");
  if (!std::equal(key.key_id.begin(), key.key_id.end(), bytes(*sig) + 2)) {
    return unexpected("The signature was made with another key.");
  }
  const unsigned char* signature_bytes = bytes(*sig) + 10;

  int verified = -1;
  if (algorithm == "ED") {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, bytes(data), data.size(), nullptr, 0);
    verified =
        crypto_sign_verify_detached(signature_bytes, hash, sizeof hash, key.public_key.data());
  } else {
    verified = crypto_sign_verify_detached(signature_bytes, bytes(data), data.size(),
                                           key.public_key.data());
  }
  if (verified != 0) return unexpected("The signature does not match the data.");

  const std::string_view trusted = lines[2].substr(kTrusted.size());
  const auto global = from_base64(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) {
    return unexpected("The global signature line is malformed.");
  }
  std::string signed_text(reinterpret_cast<const char*>(signature_bytes), crypto_sign_BYTES);
  signed_text.append(trusted);
  if (crypto_sign_verify_detached(bytes(*global), bytes(signed_text), signed_text.size(),
                                  key.public_key.data()) != 0) {
    return unexpected("The trusted comment's signature does not match.");
  }
  return std::string(trusted);
}

}  // namespace velq::update
