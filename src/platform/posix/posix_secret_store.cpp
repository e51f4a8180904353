#include "platform/posix/posix_secret_store.h"

#include <libsecret/secret.h>
#include <sodium.h>

#include <array>
#include <chrono>
#include <mutex>
#include <vector>

#include "base/files.h"
#include "base/paths.h"
#include "base/utf8.h"

namespace velq::platform {
namespace {

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

const SecretSchema& key_schema() {
  static const SecretSchema schema = {
      "com.velquor.dictation.Key",
      SECRET_SCHEMA_NONE,
      {{"use", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return schema;
}
constexpr const char* kKeyUse = "account";
constexpr const char* kKeyLabel = "Velquor Ziduviz account key";
constexpr std::size_t kKeyFileLimit = 4096;  // a key file is a few dozen bytes

std::string to_base64(const unsigned char* bytes, std::size_t size) {
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Strict standard base64 (padding required, nothing else allowed); none when it does not decode.
std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  std::size_t size = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &size, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

std::optional<Key> key_from(const unsigned char* bytes, std::size_t size) {
  if (size != Key().size()) return std::nullopt;
  Key key;
  std::copy(bytes, bytes + size, key.begin());
  return key;
}

// The Secret Service, with a session for moving secrets; none when no service answers.
SecretService* keyring_service() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (error) g_error_free(error);
  return service;
}

// The outcome of one look-up of the key in the Secret Service.
enum class Lookup {
  kFound,        // an unlocked item held the key
  kNone,         // the service answered and holds no item for it
  kUnreachable,  // no service answered, or the search failed
  kLocked,       // the service answered, but only locked items (or a locked collection) may hold it
};

// Looks the key up without unlocking anything (so without a prompt).
Lookup keyring_lookup(std::optional<Key>& found) {
  SecretService* service = keyring_service();
  if (!service) return Lookup::kUnreachable;
  GHashTable* attributes = secret_attributes_build(&key_schema(), "use", kKeyUse, nullptr);
  GError* error = nullptr;
  GList* items = secret_service_search_sync(
      service, &key_schema(), attributes,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &error);
  g_hash_table_unref(attributes);
  bool unreachable = error != nullptr;
  bool locked = false;
  if (error) g_error_free(error);
  for (GList* at = items; at && !found; at = at->next) {
    auto* item = static_cast<SecretItem*>(at->data);
    if (secret_item_get_locked(item)) {
      locked = true;
      continue;
    }
    if (SecretValue* value = secret_item_get_secret(item)) {
      gsize size = 0;
      const gchar* text = secret_value_get(value, &size);
      if (auto bytes = from_base64(std::string_view(text, size))) {
        found = key_from(bytes->data(), bytes->size());
      }
      secret_value_unref(value);
    }
  }
  g_list_free_full(items, g_object_unref);
  if (!found && !unreachable && !locked) {
    // A locked login keyring may not show its items to a search at all.
    error = nullptr;
    SecretCollection* collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    if (error) {
      g_error_free(error);
      unreachable = true;
    }
    if (collection) {
      if (secret_collection_get_locked(collection)) locked = true;
      g_object_unref(collection);
    }
  }
  g_object_unref(service);
  if (found) return Lookup::kFound;
  if (unreachable) return Lookup::kUnreachable;
  return locked ? Lookup::kLocked : Lookup::kNone;
}

// Keeps the key in the default collection when that collection exists and is unlocked; false
// otherwise (nothing here may prompt).
bool keyring_store(const Key& key) {
  SecretService* service = keyring_service();
  if (!service) return false;
  GError* error = nullptr;
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  if (error) g_error_free(error);
  bool stored = false;
  if (collection && !secret_collection_get_locked(collection)) {
    const std::string text = to_base64(key.data(), key.size());
    SecretValue* value = secret_value_new(text.c_str(), -1, "text/plain");
    GHashTable* attributes = secret_attributes_build(&key_schema(), "use", kKeyUse, nullptr);
    error = nullptr;
    SecretItem* item = secret_item_create_sync(collection, &key_schema(), attributes, kKeyLabel,
                                               value, SECRET_ITEM_CREATE_REPLACE, nullptr, &error);
    if (error) g_error_free(error);
    g_hash_table_unref(attributes);
    secret_value_unref(value);
    if (item) {
      stored = true;
      g_object_unref(item);
    }
  }
  if (collection) g_object_unref(collection);
  g_object_unref(service);
  return stored;
}

class PosixSecretStore final : public SecretStore {
 public:
  explicit PosixSecretStore(PosixSecretStoreOptions options) : options_(std::move(options)) {
    if (sodium_init() < 0) ready_ = false;
  }

  Result<std::string> protect(std::string_view plain) override {
    if (!ready_) return unexpected("The system random source is not available.");
    std::lock_guard<std::mutex> hold(mutex_);
    VELQ_ASSIGN_OR_RETURN(auto key, protecting_key());
    std::vector<unsigned char> out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                   plain.size());
    randombytes_buf(out.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(out.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                          out.data(), key.data());
    return to_base64(out.data(), out.size());
  }

  Unprotected unprotect(std::string_view text) override {
    using State = Unprotected::State;
    auto bytes = from_base64(text);
    if (!bytes || bytes->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
      return {State::kNotProtected, {}};
    }
    if (!ready_) return {State::kUnavailable, {}};
    std::lock_guard<std::mutex> hold(mutex_);
    const unsigned char* nonce = bytes->data();
    const unsigned char* box = nonce + crypto_secretbox_NONCEBYTES;
    const std::size_t box_size = bytes->size() - crypto_secretbox_NONCEBYTES;
    std::string plain(box_size - crypto_secretbox_MACBYTES, '\0');
    for (const std::optional<Key>* key : {&keyring_key(), &file_key()}) {
      if (*key && crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), box,
                                             box_size, nonce, (*key)->data()) == 0) {
        // The protected value is the token's UTF-8 text; anything else is not ours.
        if (!is_valid_utf8(plain)) return {State::kForeign, {}};
        return {State::kOpened, std::move(plain)};
      }
    }
    if (keyring_settled()) return {State::kForeign, {}};
    return {keyring_locked_ ? State::kLocked : State::kUnavailable, {}};
  }

 private:
  // Callers hold mutex_. Until one look-up settles the keyring's answer (a key, or a service that
  // holds none), the service is asked again at most once per retry interval: a daemon that starts
  // after us, or a login keyring unlocked later, is found without a look-up on every call.
  const std::optional<Key>& keyring_key() {
    if (!keyring_settled()) {
      const auto now = std::chrono::steady_clock::now();
      if (!next_lookup_ || now >= *next_lookup_) {
        const Lookup lookup = keyring_lookup(keyring_key_);
        keyring_locked_ = lookup == Lookup::kLocked;
        switch (lookup) {
          case Lookup::kFound:
          case Lookup::kNone:
            keyring_settled_ = true;
            break;
          case Lookup::kUnreachable:
          case Lookup::kLocked:
            // libsecret keeps one service proxy per process; the next look-up starts afresh, so
            // a daemon that came up meanwhile gets a session of its own.
            secret_service_disconnect();
            next_lookup_ = now + options_.keyring_retry;
            break;
        }
      }
    }
    return keyring_key_;
  }
  bool keyring_settled() const { return !options_.use_keyring || keyring_settled_; }

  const std::optional<Key>& file_key() {
    if (!file_checked_) {
      if (auto bytes = read_regular_file(options_.key_file, kKeyFileLimit)) {
        file_key_ = key_from(reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size());
      }
      file_checked_ = true;
    }
    return file_key_;
  }

  // The key new values are protected with: the keyring's, the key file's, else a new one kept in
  // the keyring when it takes it without a prompt, otherwise in the key file.
  Result<Key> protecting_key() {
    if (keyring_key()) return *keyring_key_;
    if (file_key()) return *file_key_;
    Key key;
    randombytes_buf(key.data(), key.size());
    if (options_.use_keyring && keyring_store(key)) {
      keyring_key_ = key;
      keyring_settled_ = true;
      return key;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(key.data()), key.size());
    VELQ_RETURN_IF_ERROR(write_file_replacing(options_.key_file, bytes, {0600, {}}));
    file_key_ = key;
    return key;
  }

  const PosixSecretStoreOptions options_;
  bool ready_ = true;
  std::mutex mutex_;
  std::optional<Key> keyring_key_;
  bool keyring_settled_ = false;
  bool keyring_locked_ = false;  // the last look-up met a locked collection or item
  std::optional<std::chrono::steady_clock::time_point> next_lookup_;
  std::optional<Key> file_key_;
  bool file_checked_ = false;
};

}  // namespace

std::unique_ptr<SecretStore> make_posix_secret_store(PosixSecretStoreOptions options) {
  return std::make_unique<PosixSecretStore>(std::move(options));
}

std::unique_ptr<SecretStore> make_user_secret_store() {
  constexpr std::string_view kKeyFile = "account.key";
  auto dir = local_data_dir();
  return make_posix_secret_store({dir ? *dir / kKeyFile : std::filesystem::path(kKeyFile), true});
}

}  // namespace velq::platform
