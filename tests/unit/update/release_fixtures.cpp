#include "release_fixtures.h"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <stdexcept>

namespace velq::update::testing {
namespace {

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

std::string as_text(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

la_ssize_t append_output(archive*, void* user, const void* data, size_t size) {
  static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

}  // namespace

std::string to_base64(std::string_view data) {
  std::string out(sodium_base64_encoded_len(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes(data), data.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

TestKey make_test_key() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
  TestKey key;
  crypto_sign_keypair(key.public_key.data(), key.secret_key.data());
  randombytes_buf(key.key_id.data(), key.key_id.size());
  key.key_line =
      to_base64("Ed" + as_text(key.key_id.data(), 8) + as_text(key.public_key.data(), 32));
  key.public_key_text =
      to_base64("untrusted comment: minisign public key for tests\n" + key.key_line + "\n");
  return key;
}

std::string minisign_file(const TestKey& key, std::string_view data, const SignOptions& options) {
  unsigned char signature[crypto_sign_BYTES];
  if (options.prehash) {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, bytes(data), data.size(), nullptr, 0);
    crypto_sign_detached(signature, nullptr, hash, sizeof hash, key.secret_key.data());
  } else {
    crypto_sign_detached(signature, nullptr, bytes(data), data.size(), key.secret_key.data());
  }
  const std::string signature_text = as_text(signature, sizeof signature);
  const std::string global_input = signature_text + options.trusted_comment;
  unsigned char global[crypto_sign_BYTES];
  crypto_sign_detached(global, nullptr, bytes(global_input), global_input.size(),
                       key.secret_key.data());
  return "untrusted comment: signature from a test key\n" +
         to_base64(std::string(options.prehash ? "ED" : "Ed") + as_text(key.key_id.data(), 8) +
                   signature_text) +
         "\ntrusted comment: " + options.trusted_comment + "\n" +
         to_base64(as_text(global, sizeof global)) + "\n";
}

std::string sign(const TestKey& key, std::string_view data, const SignOptions& options) {
  return to_base64(minisign_file(key, data, options));
}

std::string make_targz(const std::vector<TarEntry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open(a, &out, nullptr, append_output, nullptr);
  for (const TarEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, 0755);
    switch (e.kind) {
      case TarEntry::Kind::kFile:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case TarEntry::Kind::kFolder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case TarEntry::Kind::kSymlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      case TarEntry::Kind::kHardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
      case TarEntry::Kind::kFifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    archive_write_header(a, entry);
    if (e.kind == TarEntry::Kind::kFile && !e.content.empty()) {
      archive_write_data(a, e.content.data(), e.content.size());
    }
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace velq::update::testing
