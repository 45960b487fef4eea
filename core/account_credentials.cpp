#include "core/account_credentials.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "base/errors.h"
#include "core/credentials.h"
#include "core/text.h"
#include "platform/platform_words.h"

namespace faehre {
namespace {

// Matches anywhere in the text and by exact case, so the fragments must be written in folded form.
bool contains_any(const std::string& folded, std::initializer_list<const char*> fragments) {
  return std::any_of(fragments.begin(), fragments.end(),
                     [&](const char* f) { return folded.find(f) != std::string::npos; });
}

}  // namespace

std::string credential_username(const std::string& target) {
  return credential_values(target).first;
}

std::pair<std::string, Secret> credential_values(const std::string& target) {
  // Asked of the store itself: a missing entry is an answer here, not a
  // failure worth an exception (the state route asks on every request).
  auto credential = platform::default_credential_store().read(target);
  if (!credential) return {};
  return {credential->username, std::move(credential->password)};
}

// Only target and user name are written; an import reads the password from the store again.
void to_json(nlohmann::ordered_json& j, const CredentialCandidate& candidate) {
  j = nlohmann::ordered_json{{"target", candidate.target}, {"username", candidate.username}};
}

std::vector<CredentialCandidate> booking_credential_candidates(
    const std::optional<AccountConfig>& config) {
  const AccountConfig settings = config ? *config : load_config();
  {
    const auto [username, password] = credential_values(settings.booking_credential_target);
    // A complete booking login leaves nothing to offer; a user name without a password does not
    // count as one.
    if (!username.empty() && !password.empty()) return {};
  }

  struct {
    std::vector<GenericCredential> entries;
  } listing;
  try {
    listing.entries = list_generic_credentials();
  } catch (const PlatformError&) {
    return {};
  }

  const std::set<std::string> excluded = {casefold(settings.schedule_credential_target),
                                          casefold(settings.booking_credential_target)};
  std::set<std::string> schedule_users;
  for (const auto& c : listing.entries) {
    const std::string target = casefold(c.target);
    // This needs its own pass before the selection, because a schedule user may also appear under
    // an unrelated target. That entry is then rejected by its user name, whatever the order of the
    // listing.
    if (!c.password.empty() &&
        (excluded.contains(target) || contains_any(target, {"fahrplan", "tidora"}))) {
      schedule_users.insert(casefold(c.username));
    }
  }

  // The pointers refer into listing.entries, which must stay unchanged while order is in use.
  std::vector<const GenericCredential*> order;
  for (const auto& c : listing.entries) order.push_back(&c);
  // Sorting by user and then target decides which duplicate survives: one user stored under "Web"
  // and "Mail" is offered once, as "Mail".
  std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
    const std::string ua = casefold(a->username);
    const std::string ub = casefold(b->username);
    if (ua != ub) return ua < ub;
    return casefold(a->target) < casefold(b->target);
  });

  std::vector<CredentialCandidate> result;
  std::set<std::string> accepted_users;
  for (const auto* c : order) {
    const std::string target = casefold(c->target);
    const std::string user = casefold(c->username);
    if (c->username.empty() || c->password.empty()) continue;
    if (c->username.find('@') == std::string::npos) continue;
    if (excluded.contains(target)) continue;
    if (contains_any(target, {"admin", "https", "dienst", "service", "fahrplan", "tidora"})) {
      continue;
    }
    if (schedule_users.contains(user) || accepted_users.contains(user)) continue;
    accepted_users.insert(user);
    result.push_back({c->target, c->username});
  }
  return result;
}

std::string import_booking_credential(const std::string& source_target,
                                      const std::optional<AccountConfig>& config) {
  const AccountConfig settings = config ? *config : load_config();
  // Passing settings rather than config makes the check and the write below use the same
  // configuration.
  const auto candidates = booking_credential_candidates(settings);
  const bool offered = std::any_of(candidates.begin(), candidates.end(),
                                   [&](const auto& c) { return c.target == source_target; });
  if (!offered) {
    throw InvalidInput(std::string("Der ausgewählte ") + platform_words().credential_entry +
                       " ist nicht mehr verfügbar.");
  }
  // Candidates carry no password, so the entry is read again and may have changed or vanished
  // since the listing.
  auto [username, password] = credential_values(source_target);
  if (username.empty() || password.empty()) {
    throw InvalidInput(std::string("Der ") + platform_words().credential_entry +
                       " ist unvollständig.");
  }
  write_generic_credential(settings.booking_credential_target, username, password);
  return username;
}

AccountConfig save_account_settings(const std::string& schedule_username,
                                    const Secret& schedule_password,
                                    const std::string& booking_username,
                                    const Secret& booking_password, int booking_history_days,
                                    std::optional<int> watch_interval_minutes,
                                    std::optional<bool> expert_mode,
                                    const std::optional<AccountConfig>& config) {
  const AccountConfig current = config ? *config : load_config();
  const std::string stored_schedule = credential_username(current.schedule_credential_target);
  const std::string stored_booking = credential_username(current.booking_credential_target);
  // A missing entry reads as an empty name, so a first user name also needs its password. Both
  // accounts are checked before the first write, so a rejected booking name leaves the schedule
  // login untouched.
  if (schedule_username != stored_schedule && schedule_password.empty()) {
    throw InvalidInput(
        "Zum geänderten Fahrplan-Benutzernamen muss das Kennwort eingegeben werden.");
  }
  if (booking_username != stored_booking && booking_password.empty()) {
    throw InvalidInput(
        "Zum geänderten Buchungs-Benutzernamen muss das Kennwort eingegeben werden.");
  }
  // An empty password keeps the stored login as it is.
  if (!schedule_password.empty()) {
    write_generic_credential(current.schedule_credential_target, schedule_username,
                             schedule_password);
  }
  if (!booking_password.empty()) {
    write_generic_credential(current.booking_credential_target, booking_username, booking_password);
  }
  // Starting from a copy preserves the target names and any option passed as nullopt. The
  // configuration is saved last, so an exception while writing a login leaves it unchanged.
  AccountConfig updated = current;
  updated.booking_history_days = booking_history_days;
  if (watch_interval_minutes) updated.watch_interval_minutes = *watch_interval_minutes;
  if (expert_mode) updated.expert_mode = *expert_mode;
  save_config(updated);
  return updated;
}

}  // namespace faehre
