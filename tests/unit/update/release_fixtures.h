// Release material for tests: a minisign key pair made with libsodium, signatures in the
// minisign file format, and gzip'ed tar packages built with libarchive.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velq::update::testing {

struct TestKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> secret_key{};
  std::string key_line;         // base64 of "Ed" + key id + public key
  std::string public_key_text;  // base64 of the two-line key file, as the build setting holds it
};

// A fresh key pair with a random key id.
TestKey make_test_key();

struct SignOptions {
  bool prehash = true;  // "ED" (BLAKE2b-512 of the data); false: "Ed" (the data itself)
  std::string trusted_comment = "timestamp:1765000000\tfile:velq-ziduviz.tar.gz";
};

// The four-line signature file's text.
std::string minisign_file(const TestKey& key, std::string_view data,
                          const SignOptions& options = {});
// The base64 of that text, as a manifest carries it.
std::string sign(const TestKey& key, std::string_view data, const SignOptions& options = {});

std::string to_base64(std::string_view bytes);

struct TarEntry {
  enum class Kind { kFile, kFolder, kSymlink, kHardlink, kFifo };
  std::string path;
  Kind kind = Kind::kFile;
  std::string content;  // a file's bytes, or a link's target
};

// A gzip'ed ustar/pax archive of the entries, in order.
std::string make_targz(const std::vector<TarEntry>& entries);

}  // namespace velq::update::testing
