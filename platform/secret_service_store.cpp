// Generic credentials in the Secret Service (GNOME Keyring, KWallet, KeePassXC …)
// through libsecret. One item per target; the user name is an attribute so that
// a listing can show it without reading every secret first. The library and
// GLib beneath it are loaded with the first keyring call, so programs that
// never touch the keyring do not map them.

#include <libsecret/secret.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "base/errors.h"
#include "platform/credential_store.h"
#include "platform/lazy_library.h"

namespace faehre::platform {
namespace {

// GLib's functions are found through libsecret's handle, which searches the
// libraries it depends on.
struct SecretFunctions {
  LazyLibrary library{"libsecret-1.so.0"};
  FAEHRE_LAZY_FUNCTION(error_free, g_error_free);
  FAEHRE_LAZY_FUNCTION(error_matches, g_error_matches);
  FAEHRE_LAZY_FUNCTION(io_error, g_io_error_quark);
  FAEHRE_LAZY_FUNCTION(dbus_error, g_dbus_error_quark);
  FAEHRE_LAZY_FUNCTION(list_free_full, g_list_free_full);
  FAEHRE_LAZY_FUNCTION(object_unref, g_object_unref);
  FAEHRE_LAZY_FUNCTION(hash_table_unref, g_hash_table_unref);
  FAEHRE_LAZY_FUNCTION(hash_table_lookup, g_hash_table_lookup);
  FAEHRE_LAZY_FUNCTION(utf8_validate, g_utf8_validate);
  FAEHRE_LAZY_FUNCTION(value_new, secret_value_new);
  FAEHRE_LAZY_FUNCTION(value_get, secret_value_get);
  FAEHRE_LAZY_FUNCTION(value_unref, secret_value_unref);
  FAEHRE_LAZY_FUNCTION(get_attributes, secret_retrievable_get_attributes);
  FAEHRE_LAZY_FUNCTION(get_created, secret_retrievable_get_created);
  FAEHRE_LAZY_FUNCTION(retrieve_secret, secret_retrievable_retrieve_secret_sync);
  FAEHRE_LAZY_FUNCTION(search, secret_password_search_sync);
  FAEHRE_LAZY_FUNCTION(store_binary, secret_password_store_binary_sync);
  FAEHRE_LAZY_FUNCTION(clear, secret_password_clear_sync);
};

SecretFunctions& lib() {
  static SecretFunctions functions;
  return functions;
}

const SecretSchema* schema() {
  static const SecretSchema instance = [] {
    SecretSchema s{};
    s.name = "de.kojenwacht.GenericCredential";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &instance;
}

struct GErrorFree {
  void operator()(GError* e) const { lib().error_free(e); }
};
struct GListFree {
  void operator()(GList* l) const { lib().list_free_full(l, lib().object_unref); }
};
struct HashTableUnref {
  void operator()(GHashTable* t) const { lib().hash_table_unref(t); }
};
struct SecretValueUnref {
  void operator()(SecretValue* v) const { lib().value_unref(v); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using ListPtr = std::unique_ptr<GList, GListFree>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// Collects the GError of one call and turns it into a PlatformError.
class ErrorSlot {
 public:
  GError** out() { return &raw_; }
  ~ErrorSlot() {
    if (raw_ != nullptr) lib().error_free(raw_);
  }
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;

  void throw_if_set(const std::string& action) {
    if (raw_ == nullptr) return;
    ErrorPtr error(raw_);
    raw_ = nullptr;
    const bool cancelled = lib().error_matches(error.get(), lib().io_error(), G_IO_ERROR_CANCELLED);
    // The user reads a German sentence with what to do; the library's own
    // text travels nested, so the log and the error report still have it.
    const std::string raw = error->message != nullptr ? error->message : "ohne Angabe";
    std::string message;
    if (cancelled) {
      message =
          "Die Anfrage an den Schlüsselbund wurde abgebrochen (etwa eine Entsperrabfrage "
          "geschlossen).";
    } else if (lib().error_matches(error.get(), lib().dbus_error(), G_DBUS_ERROR_SERVICE_UNKNOWN) ||
               lib().error_matches(error.get(), lib().dbus_error(),
                                   G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
      message =
          "Der Schlüsselbund ist nicht erreichbar: In dieser Sitzung läuft kein "
          "Schlüsselbunddienst (etwa GNOME Keyring oder KWallet). Bitte ihn starten oder "
          "sich neu anmelden.";
    } else if (error->domain == lib().io_error() || error->domain == lib().dbus_error()) {
      message =
          "Der Schlüsselbund ist nicht erreichbar: Es gibt keine Verbindung zur "
          "Desktop-Sitzung (D-Bus). Kojenwacht muss in der eigenen Desktop-Sitzung "
          "laufen.";
    } else {
      message = "Der Schlüsselbunddienst hat " + action + " abgelehnt.";
    }
    try {
      throw std::runtime_error("Schlüsselbund, " + action + ": " + raw);
    } catch (...) {
      std::throw_with_nested(PlatformError(
          cancelled ? win_error::CANCELLED : win_error::NO_SUCH_LOGON_SESSION, message));
    }
  }

 private:
  GError* raw_ = nullptr;
};

void require_text(std::string_view value, const char* what) {
  if (!lib().utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr)) {
    throw PlatformError(win_error::INVALID_PARAMETER,
                        std::string(what) + " ist kein gültiger UTF-8-Text.");
  }
}

std::string attribute(GHashTable* attributes, const char* name) {
  const auto* value = static_cast<const char*>(lib().hash_table_lookup(attributes, name));
  return value != nullptr ? value : "";
}

// The secret as text; nothing when it is not valid UTF-8.
std::optional<Secret> secret_text(SecretValue* value) {
  gsize length = 0;
  const gchar* data = lib().value_get(value, &length);
  if (length == 0) return Secret();
  if (!lib().utf8_validate(data, static_cast<gssize>(length), nullptr)) return std::nullopt;
  return Secret(std::string_view(data, length));
}

struct Found {
  StoredCredential credential;
  guint64 created = 0;
  bool readable = true;
};

// Reads the attributes and the secret of one item; a failing retrieval throws,
// an undecodable secret only marks the entry unreadable.
Found load_item(SecretRetrievable* item) {
  Found found;
  AttributesPtr attributes(lib().get_attributes(item));
  found.credential.target = attribute(attributes.get(), "target");
  found.credential.username = attribute(attributes.get(), "username");
  found.created = lib().get_created(item);
  ErrorSlot error;
  ValuePtr value(lib().retrieve_secret(item, nullptr, error.out()));
  error.throw_if_set("das Lesen eines Kennworts");
  if (!value) {
    found.readable = false;
    return found;
  }
  auto text = secret_text(value.get());
  if (!text) {
    found.readable = false;
    return found;
  }
  found.credential.password = std::move(*text);
  return found;
}

class SecretServiceStore final : public CredentialStore {
 public:
  std::optional<StoredCredential> read(const std::string& target) override {
    require_text(target, "Der Zielname");
    ErrorSlot error;
    // Without SECRET_SEARCH_ALL libsecret picks one item, unlocked ones first.
    ListPtr items(lib().search(schema(), SECRET_SEARCH_UNLOCK, nullptr, error.out(), "target",
                               target.c_str(), nullptr));
    error.throw_if_set("das Suchen der Anmeldedaten");
    if (!items) return std::nullopt;
    Found found = load_item(static_cast<SecretRetrievable*>(items->data));
    if (!found.readable) {
      throw PlatformError(win_error::INVALID_DATA,
                          "Das gespeicherte Kennwort für " + target + " ist kein gültiger Text.");
    }
    return std::move(found.credential);
  }

  std::vector<StoredCredential> list_all() override {
    ErrorSlot error;
    // No attributes: the schema name alone selects our items.
    ListPtr items(lib().search(
        schema(), static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), nullptr,
        error.out(), nullptr));
    error.throw_if_set("das Auflisten der Anmeldedaten");
    std::vector<Found> found;
    for (GList* node = items.get(); node != nullptr; node = node->next) {
      Found item = load_item(static_cast<SecretRetrievable*>(node->data));
      if (item.readable && !item.credential.target.empty()) found.push_back(std::move(item));
    }
    // The service answers in no defined order; oldest first keeps listings stable.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
      return std::tie(a.created, a.credential.target) < std::tie(b.created, b.credential.target);
    });
    std::vector<StoredCredential> out;
    out.reserve(found.size());
    for (auto& item : found) out.push_back(std::move(item.credential));
    return out;
  }

  void write(const StoredCredential& credential) override {
    require_text(credential.target, "Der Zielname");
    require_text(credential.username, "Der Benutzername");
    require_text(credential.password.view(), "Das Kennwort");

    // Items are replaced only when all attributes match, but a target names
    // one credential. Remember the other user names stored under it and drop
    // them only after the new item is safely stored.
    std::vector<std::string> stale_usernames;
    {
      ErrorSlot error;
      ListPtr items(lib().search(schema(), SECRET_SEARCH_ALL, nullptr, error.out(), "target",
                                 credential.target.c_str(), nullptr));
      error.throw_if_set("das Suchen der Anmeldedaten");
      for (GList* node = items.get(); node != nullptr; node = node->next) {
        AttributesPtr attributes(lib().get_attributes(static_cast<SecretRetrievable*>(node->data)));
        std::string username = attribute(attributes.get(), "username");
        if (username != credential.username &&
            std::find(stale_usernames.begin(), stale_usernames.end(), username) ==
                stale_usernames.end()) {
          stale_usernames.push_back(std::move(username));
        }
      }
    }

    {
      ValuePtr value(lib().value_new(credential.password.c_str(),
                                     static_cast<gssize>(credential.password.size()),
                                     "text/plain"));
      const std::string label = "Kojenwacht: " + credential.target;
      ErrorSlot error;
      lib().store_binary(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr,
                         error.out(), "target", credential.target.c_str(), "username",
                         credential.username.c_str(), nullptr);
      error.throw_if_set("das Speichern der Anmeldedaten");
    }

    for (const auto& username : stale_usernames) {
      ErrorSlot error;
      lib().clear(schema(), nullptr, error.out(), "target", credential.target.c_str(), "username",
                  username.c_str(), nullptr);
      error.throw_if_set("das Ersetzen der Anmeldedaten");
    }
  }

  bool remove(const std::string& target) override {
    require_text(target, "Der Zielname");
    ErrorSlot error;
    const gboolean removed =
        lib().clear(schema(), nullptr, error.out(), "target", target.c_str(), nullptr);
    error.throw_if_set("das Löschen der Anmeldedaten");
    return removed != FALSE;
  }
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_store() {
  return std::make_unique<SecretServiceStore>();
}

}  // namespace faehre::platform
