#pragma once
// The four operations on generic credentials that the rest of the system uses.
// Missing credentials surface as PlatformError with code 1168.

#include <string>
#include <utility>
#include <vector>

#include "platform/credential_store.h"

namespace faehre {

struct GenericCredential {
  std::string target;
  std::string username;
  Secret password;
};

inline const std::vector<std::string> DEFAULT_CREDENTIAL_FILTERS = {"MeineFaehre-*",
                                                                    "Kojenwacht-*"};

// (user name, password); PlatformError 1168 when there is no such credential.
std::pair<std::string, Secret> read_generic_credential(
    const std::string& target,
    platform::CredentialStore& store = platform::default_credential_store());

// Patterns match case-insensitively; a trailing "*" matches any rest. Entries
// with an empty part are skipped; a target matched twice appears once, at the
// place of its first discovery with the values of its last.
std::vector<GenericCredential> list_generic_credentials(
    const std::vector<std::string>& filters = DEFAULT_CREDENTIAL_FILTERS,
    platform::CredentialStore& store = platform::default_credential_store());

// Refuses empty parts with the German message, changing nothing.
void write_generic_credential(
    const std::string& target, const std::string& username, const Secret& password,
    platform::CredentialStore& store = platform::default_credential_store());

// True when a credential was deleted, false when none had exactly this target.
bool delete_generic_credential(const std::string& target, platform::CredentialStore& store =
                                                              platform::default_credential_store());

}  // namespace faehre
