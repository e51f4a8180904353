// minisign signature checks on libsodium.
//
// A public key file is two lines: "untrusted comment: ..." and the base64 of "Ed", the 8-byte key
// id and the 32-byte Ed25519 public key. A signature file is four lines: an untrusted comment,
// the base64 of the algorithm ("Ed": the data itself is signed; "ED": its BLAKE2b-512 hash is),
// the key id and the 64-byte signature, "trusted comment: " with its text, and the base64 of the
// global signature over the signature bytes followed by the trusted comment's text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velq::update {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

// Reads the public key in the form the build setting holds: the base64 text of a whole key file,
// or the key line alone. An empty text is "No update key is set.".
Result<MinisignKey> parse_public_key(std::string_view text);

// Checks `data` against `signature`: the base64 text of a whole signature file, or the file's
// text itself; the trusted comment's text (after "trusted comment: "), which the global
// signature covers. Fails unless the key ids match and both the signature and the global
// signature verify; the error says which step failed.
Result<std::string> verify_minisign(const MinisignKey& key, std::string_view data,
                                    std::string_view signature);

}  // namespace velq::update
