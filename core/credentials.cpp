#include "core/credentials.h"

#include <unordered_map>

#include "base/errors.h"
#include "core/text.h"

namespace faehre {
namespace {

const char* const NOT_FOUND_MESSAGE = "Element nicht gefunden.";

// The Credential Manager's wildcard, compared after case folding: a trailing
// "*" matches any rest, anything else must match the whole name.
struct TargetPattern {
  std::string folded;
  bool prefix = false;

  explicit TargetPattern(const std::string& pattern) : folded(casefold(pattern)) {
    // Only a star at the end is special: "Kojenwacht-*" becomes the prefix "kojenwacht-", and "*"
    // alone becomes the empty prefix that matches every target.
    if (!folded.empty() && folded.back() == '*') {
      folded.pop_back();
      prefix = true;
    }
  }

  bool matches(const std::string& folded_target) const {
    // compare clips at the end of a target shorter than the prefix, so such a target is unequal
    // and does not throw.
    return prefix ? folded_target.compare(0, folded.size(), folded) == 0 : folded_target == folded;
  }
};

}  // namespace

std::pair<std::string, Secret> read_generic_credential(const std::string& target,
                                                       platform::CredentialStore& store) {
  auto credential = store.read(target);
  if (!credential) throw PlatformError(PlatformError::NOT_FOUND, NOT_FOUND_MESSAGE);
  return {credential->username, std::move(credential->password)};
}

std::vector<GenericCredential> list_generic_credentials(const std::vector<std::string>& filters,
                                                        platform::CredentialStore& store) {
  std::vector<platform::StoredCredential> all = store.list_all();
  std::vector<GenericCredential> result;
  // Folded target to index in result. An index stays valid when push_back moves the entries; a
  // pointer would not. Targets that differ only in case share one slot.
  std::unordered_map<std::string, std::size_t> place;
  for (const auto& filter : filters) {
    const TargetPattern pattern(filter);
    for (const auto& c : all) {
      if (c.target.empty() || c.username.empty() || c.password.empty()) continue;
      const std::string folded = casefold(c.target);
      if (!pattern.matches(folded)) continue;
      auto it = place.find(folded);
      if (it == place.end()) {
        place.emplace(folded, result.size());
        result.push_back({c.target, c.username, c.password});
      } else {
        result[it->second] = {c.target, c.username, c.password};
      }
    }
  }
  return result;
}

void write_generic_credential(const std::string& target, const std::string& username,
                              const Secret& password, platform::CredentialStore& store) {
  if (target.empty() || username.empty() || password.empty()) {
    throw InvalidInput("Ziel, Benutzername und Kennwort müssen ausgefüllt sein.");
  }
  store.write({target, username, password});
}

bool delete_generic_credential(const std::string& target, platform::CredentialStore& store) {
  return store.remove(target);
}

}  // namespace faehre
