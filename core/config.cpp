/*
 * Turns a JSON file into an AccountConfig and back. Loading reads each field through a helper that
 * checks its JSON type, then runs validate(); saving runs the same validate() before anything
 * reaches the disk, so both directions obey one set of rules. A problem in type or value surfaces
 * as InvalidInput with a German sentence for the user. The text for a new default file and for a
 * save both come from serialise().
 */
#include "core/config.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "core/build_settings.h"  // generated
#include "core/harbors.h"
#include "core/json_file.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/platform_words.h"

namespace faehre {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

std::string describe(const fs::path& path) { return "Die Konfigurationsdatei " + path.string(); }

// A missing key and null both give empty text, not the default of the struct. A file without
// schedule_credential_target therefore fails in validate(), and one without status_service_url
// loads with no status service rather than the build's.
std::string text_field(const ordered_json& data, const char* key, const fs::path& path) {
  auto it = data.find(key);
  if (it == data.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  // A number or truth value where a text belongs is a mistake in the file, not a name.
  throw InvalidInput(describe(path) + " enthält für " + key + " keinen Text.");
}

// Only a missing key yields the fallback. Null is neither integer nor float, so it ends in the
// exception, unlike in the text and truth helpers.
int whole_number_field(const ordered_json& data, const char* key, int fallback,
                       const fs::path& path) {
  auto it = data.find(key);
  if (it == data.end()) return fallback;
  if (it->is_number_integer()) {
    // Read wide and clamped before narrowing: 4294967303 cast straight to a 32-bit int would wrap
    // to 7 and pass as a valid day count, while clamped to 1000000000 it is refused by validate().
    const auto value = it->get<long long>();
    // Far outside every allowed range; validation then gives the proper message.
    return static_cast<int>(std::clamp<long long>(value, -1000000000LL, 1000000000LL));
  }
  if (it->is_number_float()) {
    const double value = it->get<double>();
    // A float counts when it has no fractional part: 7.0 is taken as 7, 7.5 falls through to the
    // exception.
    if (value == static_cast<double>(static_cast<long long>(value)) && value > -1e9 &&
        value < 1e9) {
      return static_cast<int>(value);
    }
  }
  throw InvalidInput(describe(path) + " enthält für " + key + " keine ganze Zahl.");
}

// A truth value; null counts as off like a missing key.
bool truth_field(const ordered_json& data, const char* key, const fs::path& path) {
  auto it = data.find(key);
  if (it == data.end() || it->is_null()) return false;
  if (it->is_boolean()) return it->get<bool>();
  throw InvalidInput(describe(path) + " enthält für " + key +
                     " keinen Wahrheitswert (true oder false).");
}

bool begins_with_https(const std::string& url) {
  return casefold_ascii(url.substr(0, 8)) == "https://";
}

std::string serialise(const AccountConfig& config) {
  // The conversion finds to_json() below, whose listing order becomes the key order in the file.
  // The false keeps umlauts readable instead of escaping them.
  ordered_json j = config;
  return j.dump(2, ' ', false) + "\n";
}

}  // namespace

const std::string& default_status_service_url() {
  // Built on the first call, so the member initialisers of AccountConfig can use it even while
  // other globals are still being set up.
  static const std::string value = KOJENWACHT_DEFAULT_STATUS_SERVICE_URL;
  return value;
}

const std::string& default_status_service_public_key() {
  static const std::string value = KOJENWACHT_DEFAULT_STATUS_SERVICE_PUBLIC_KEY;
  return value;
}

void AccountConfig::validate() const {
  // Both empty checks come before the comparison, so two blank targets are reported as a missing
  // account and not as equal ones.
  if (schedule_credential_target.empty()) {
    throw InvalidInput("Das Fahrplankonto ist nicht konfiguriert.");
  }
  if (booking_credential_target.empty()) {
    throw InvalidInput("Das Buchungskonto ist nicht konfiguriert.");
  }
  if (schedule_credential_target == booking_credential_target) {
    throw InvalidInput(std::string("Fahrplan- und Buchungskonto müssen verschiedene Ziele ") +
                       platform_words().in_credential_store + " sein.");
  }
  // Both ends are allowed. The limit also stands in the message and in MAX_BOOKING_HISTORY_DAYS,
  // so the three have to change together.
  if (booking_history_days < 0 || booking_history_days > 3650) {
    throw InvalidInput("Die Zahl der sichtbaren vergangenen Tage muss zwischen 0 und 3650 liegen.");
  }
  if (std::find(ALLOWED_WATCH_INTERVALS.begin(), ALLOWED_WATCH_INTERVALS.end(),
                watch_interval_minutes) == ALLOWED_WATCH_INTERVALS.end()) {
    throw InvalidInput("Das Prüfintervall ist nicht freigegeben.");
  }
  // An empty address is valid and means no status service.
  if (!status_service_url.empty() && !begins_with_https(status_service_url)) {
    throw InvalidInput("Der zentrale Statusdienst muss eine HTTPS-Adresse (https://) verwenden.");
  }
}

void to_json(ordered_json& j, const AccountConfig& config) {
  // These key names must match the ones load_config() asks for; a renamed text key would silently
  // read as empty there.
  j = ordered_json{{"schedule_credential_target", config.schedule_credential_target},
                   {"booking_credential_target", config.booking_credential_target},
                   {"booking_history_days", config.booking_history_days},
                   {"watch_interval_minutes", config.watch_interval_minutes},
                   {"status_service_url", config.status_service_url},
                   {"status_service_public_key", config.status_service_public_key},
                   {"expert_mode", config.expert_mode}};
}

AccountConfig load_config(const fs::path& path) {
  const auto kept = load_json_object_file(
      path, [] { return serialise(AccountConfig{}); }, describe(path));
  const ordered_json& data = *kept;
  AccountConfig config;
  config.schedule_credential_target = text_field(data, "schedule_credential_target", path);
  config.booking_credential_target = text_field(data, "booking_credential_target", path);
  // The fallbacks 7 and 1440 repeat the member defaults in AccountConfig and must follow them.
  config.booking_history_days = whole_number_field(data, "booking_history_days", 7, path);
  config.watch_interval_minutes = whole_number_field(data, "watch_interval_minutes", 1440, path);
  config.status_service_url = text_field(data, "status_service_url", path);
  config.status_service_public_key = text_field(data, "status_service_public_key", path);
  config.expert_mode = truth_field(data, "expert_mode", path);
  config.validate();
  return config;
}

void save_config(const AccountConfig& config, const fs::path& path) {
  config.validate();
  // A bare file name has an empty parent path, which create_directories would be asked to create
  // without this check.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  platform::write_file_atomically(path, serialise(config));
}

}  // namespace faehre
