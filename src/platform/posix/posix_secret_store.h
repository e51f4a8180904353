// The Linux form of the current user's data protection: libsodium secretbox, stored as standard
// base64 of nonce || box. The 32-byte key lives in the Secret Service when an unlocked
// collection answers without a prompt, else in a key file of mode 0600.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "platform/secret_store.h"

namespace velq::platform {

struct PosixSecretStoreOptions {
  std::filesystem::path key_file;  // the fallback key: exactly 32 raw bytes, mode 0600
  bool use_keyring = true;         // look in (and keep a new key in) the Secret Service first
  // While the Secret Service does not answer, or holds the key only in a locked collection, it is
  // asked again no sooner than this after the last look-up.
  std::chrono::milliseconds keyring_retry{3000};
};

// Keys are kept for the store's life once found. unprotect tries the keyring's key, then the key
// file's, so a value protected while the keyring was away still opens later; a protected value
// that no reachable key opens while the keyring has not answered is kUnavailable, never plain.
// Nothing here unlocks a collection, so nothing prompts.
std::unique_ptr<SecretStore> make_posix_secret_store(PosixSecretStoreOptions options);

// The store of the current user: the keyring, else "account.key" in the local data folder (the
// bare name when that folder is unknown, as for the files of the roaming data folder).
std::unique_ptr<SecretStore> make_user_secret_store();

}  // namespace velq::platform
