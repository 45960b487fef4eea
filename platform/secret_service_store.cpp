#include "core/errors.h"
#include "platform/credential_store.h"

namespace faehre::platform {
// Placeholder until the libsecret backend lands.
std::unique_ptr<CredentialStore> make_secret_service_store() {
  throw PlatformError(120, "Secret Service backend not built yet");
}
}  // namespace faehre::platform
