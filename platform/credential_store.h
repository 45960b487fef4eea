#pragma once
// Generic credentials of the current user: the stand-in for the Windows
// Credential Manager. Two backends share one interface: the Secret Service
// (default) and a JSON file for tests and the demo, chosen only by
// KOJENWACHT_CREDENTIAL_STORE=file:<path>.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/secret.h"

namespace faehre::platform {

struct StoredCredential {
  std::string target;
  std::string username;
  Secret password;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // Nothing when no credential has exactly this target. Other failures throw
  // PlatformError. Invalid UTF-8 in a stored secret throws as well.
  virtual std::optional<StoredCredential> read(const std::string& target) = 0;

  // Every credential the store holds, in a stable order (the backend's own).
  // Entries whose parts cannot be decoded are skipped.
  virtual std::vector<StoredCredential> list_all() = 0;

  // Creates or replaces the credential keyed by target alone.
  virtual void write(const StoredCredential& credential) = 0;

  // True when a credential was removed.
  virtual bool remove(const std::string& target) = 0;
};

// Secret Service through libsecret.
std::unique_ptr<CredentialStore> make_secret_service_store();

// One JSON file, mode 0600, replaced atomically on every write.
std::unique_ptr<CredentialStore> make_file_credential_store(const std::string& path);

// Chosen by KOJENWACHT_CREDENTIAL_STORE: unset means the Secret Service,
// "file:<path>" the file store; anything else is refused (PlatformError).
CredentialStore& default_credential_store();

// Tests replace the process's default store (nullptr restores the normal choice).
void set_default_credential_store(std::unique_ptr<CredentialStore> store);

}  // namespace faehre::platform
