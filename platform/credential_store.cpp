/*
 * Hands out one process-wide credential store, built on first request from an environment variable
 * and kept until a caller swaps it; one mutex guards both.
 */
#include <cstdlib>
#include <mutex>
#include <string>

#include "base/errors.h"
#include "platform/credential_store.h"

namespace faehre::platform {
namespace {
std::mutex store_mutex;
std::unique_ptr<CredentialStore> store_instance;
}  // namespace

CredentialStore& default_credential_store() {
  std::lock_guard lock(store_mutex);
  if (!store_instance) {
    const char* env = std::getenv("KOJENWACHT_CREDENTIAL_STORE");
    const std::string choice = env ? env : "";
    if (choice.empty()) {
      store_instance = make_secret_service_store();
    } else if (choice.rfind("file:", 0) == 0 && choice.size() > 5) {
      store_instance = make_file_credential_store(choice.substr(5));
    } else {
      throw PlatformError(win_error::INVALID_PARAMETER,
                          "KOJENWACHT_CREDENTIAL_STORE muss leer sein oder die Form "
                          "file:<Pfad> haben.");
    }
  }
  return *store_instance;
}

// Destroys the previous store, so references to it from default_credential_store must no longer be
// in use.
void set_default_credential_store(std::unique_ptr<CredentialStore> store) {
  std::lock_guard lock(store_mutex);
  store_instance = std::move(store);
}

}  // namespace faehre::platform
