// The libsecret store against a real Secret Service; run by with_keyring.sh.

#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/errors.h"
#include "core/credentials.h"
#include "platform/credential_store.h"
#include "tests/support/child_process.h"
#include "tests/support/plain_credential.h"

namespace faehre {
namespace {

// The same schema name as the store, to look at or plant items directly.
const SecretSchema* our_schema() {
  // Built once and kept for the life of the program, so the returned pointer stays valid for
  // libsecret.
  static const SecretSchema schema = [] {
    // Zeroing the struct leaves the name of the next attribute null, which is where libsecret ends
    // the list. The flags stay at zero as well, so the schema name takes part in matching.
    SecretSchema s{};
    s.name = "de.kojenwacht.GenericCredential";
    s.attributes[0] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// Has the same attributes as our schema and differs only in its name, so an item stored under it
// can be told apart by nothing else.
const SecretSchema* foreign_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.example.Other";
    s.attributes[0] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// Goes round the store to create items with bytes or attributes under the test's control. A
// failure here ends only this helper, not the calling test, but the test is still marked as
// failed.
void plant(const SecretSchema* schema, const std::string& target, const std::string& username,
           const std::string& secret) {
  GError* error = nullptr;
  // The length is passed explicitly and the value is stored as binary, so bytes that are not valid
  // UTF-8 reach the service unchanged.
  SecretValue* value =
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  secret_password_store_binary_sync(schema, SECRET_COLLECTION_DEFAULT, "Testeintrag", value,
                                    nullptr, &error, "target", target.c_str(), "username",
                                    username.c_str(), nullptr);
  secret_value_unref(value);
  if (error != nullptr) {
    // The text belongs to the error object, so it is copied before that is freed.
    const std::string message = error->message;
    g_error_free(error);
    FAIL() << message;
  }
}

// Items of our schema under target, whatever their user name.
std::size_t items_for(const std::string& target) {
  // Searching by target alone also finds duplicates that differ in their user name. If the search
  // fails the list is null and the count is 0.
  GError* error = nullptr;
  GList* items = secret_password_search_sync(our_schema(), SECRET_SEARCH_ALL, nullptr, &error,
                                             "target", target.c_str(), nullptr);
  const std::size_t count = g_list_length(items);
  g_list_free_full(items, g_object_unref);
  if (error != nullptr) g_error_free(error);
  return count;
}

class SecretServiceStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clearing below would wipe a real user's credentials.
    const char* inside = std::getenv("KOJENWACHT_KEYRING_INSIDE");
    // A failed ASSERT leaves SetUp before anything is cleared, and GoogleTest then skips the test
    // body.
    ASSERT_TRUE(inside != nullptr && std::string(inside) == "1")
        << "run this through tests/secret_service/with_keyring.sh";
    GError* error = nullptr;
    // Without attributes this matches every item of the schema, so each test starts with none left
    // over from the one before.
    secret_password_clear_sync(our_schema(), nullptr, &error, nullptr);
    secret_password_clear_sync(foreign_schema(), nullptr, &error, nullptr);
    ASSERT_EQ(error, nullptr) << error->message;
    store_ = platform::make_secret_service_store();
  }

  platform::CredentialStore& store() { return *store_; }

 private:
  std::unique_ptr<platform::CredentialStore> store_;
};

// The user name is an attribute too, and libsecret replaces an item only when its attributes
// match. A plain store under "anna.neu" would leave the item of "anna" beside it, so the store has
// to treat the target alone as the key.
TEST_F(SecretServiceStore, WriteReplacesByTargetEvenWithAnotherUserName) {
  write_generic_credential("MeineFaehre-Buchung", "anna", "erstes", store());
  write_generic_credential("MeineFaehre-Buchung", "anna.neu", "zweites", store());
  write_generic_credential("MeineFaehre-Buchung", "anna.neu", "drittes", store());
  EXPECT_EQ(items_for("MeineFaehre-Buchung"), 1u);
  EXPECT_EQ(testing::plain(read_generic_credential("MeineFaehre-Buchung", store())),
            std::make_pair(std::string("anna.neu"), std::string("drittes")));
}

TEST_F(SecretServiceStore, TextRoundTripsUnchanged) {
  // Covers characters of four bytes in UTF-8, umlauts, and spaces at both ends, which must not be
  // trimmed.
  for (const std::string& password :
       {std::string("\xF0\x9F\x9A\xA2\xF0\x9F\x98\x80"), std::string("Fähre ⛴ Öl"),
        std::string("  mit Leerzeichen  ")}) {
    write_generic_credential("Kojenwacht-Mail", "jürgen", password, store());
    const auto [username, read_back] = read_generic_credential("Kojenwacht-Mail", store());
    EXPECT_EQ(username, "jürgen");
    EXPECT_EQ(read_back, password);
  }
}

TEST_F(SecretServiceStore, MissingTargetIsNotFoundAndDeleteTellsWhetherItRemoved) {
  try {
    read_generic_credential("MeineFaehre-Fahrplan", store());
    FAIL() << "read of a missing target succeeded";
  } catch (const PlatformError& e) {
    // The code marks a missing target, and the listing test below relies on it to tell an
    // unreadable secret from an absent one.
    EXPECT_EQ(e.code(), 1168);
  }
  // Deleting something absent is no error; the return value alone says whether an item was
  // removed.
  EXPECT_FALSE(delete_generic_credential("MeineFaehre-Fahrplan", store()));

  write_generic_credential("MeineFaehre-Fahrplan", "plan", "geheim", store());
  write_generic_credential("MeineFaehre-Buchung", "anna", "geheim", store());
  EXPECT_TRUE(delete_generic_credential("MeineFaehre-Fahrplan", store()));
  EXPECT_FALSE(delete_generic_credential("MeineFaehre-Fahrplan", store()));
  // The store reports a missing target as an empty optional, where read_generic_credential throws.
  // The other target must survive the deletion.
  EXPECT_FALSE(store().read("MeineFaehre-Fahrplan").has_value());
  EXPECT_TRUE(store().read("MeineFaehre-Buchung").has_value());
}

TEST_F(SecretServiceStore, ListingTakesOnlyOurReadableItemsThroughThePatterns) {
  write_generic_credential("MeineFaehre-Buchung", "anna", "pw1", store());
  write_generic_credential("Kojenwacht-Mail", "post", "pw2", store());
  write_generic_credential("Anderes-Programm", "x", "pw3", store());
  // Three items the listing must leave out although their targets fit the first pattern: one with
  // undecodable bytes, one without a user name, one under the foreign schema.
  plant(our_schema(), "MeineFaehre-Kaputt", "k", "\xFF\xFE kein UTF-8");
  plant(our_schema(), "MeineFaehre-OhneName", "", "pw4");
  plant(foreign_schema(), "MeineFaehre-Fremd", "f", "pw5");

  std::vector<std::string> listed;
  // The patterns overlap and the first is in lower case. Matching ignores case, and a target that
  // fits both patterns is listed only once.
  for (const auto& c :
       list_generic_credentials({"meinefaehre-*", "MeineFaehre-Buchung"}, store())) {
    listed.push_back(c.target + "|" + c.username + "|" + std::string(c.password.view()));
  }
  EXPECT_EQ(listed, std::vector<std::string>{"MeineFaehre-Buchung|anna|pw1"});
  EXPECT_EQ(list_generic_credentials(DEFAULT_CREDENTIAL_FILTERS, store()).size(), 2u);

  // Undecodable: skipped by the listing, a failure when read directly.
  try {
    store().read("MeineFaehre-Kaputt");
    FAIL() << "an undecodable secret was read";
  } catch (const PlatformError& e) {
    // The item exists, so the failure must not carry the code for a missing target.
    EXPECT_NE(e.code(), 1168);
  }
  // An empty user name keeps an item out of the listing but does not prevent a direct read.
  EXPECT_EQ(testing::plain(read_generic_credential("MeineFaehre-OhneName", store())).first, "");
}

TEST_F(SecretServiceStore, ToolReadsTheSecretServiceByDefault) {
  write_generic_credential("MeineFaehre-Buchung", "anna", "ge\xF0\x9F\x9A\xA2heim", store());
  // The variable is removed from the child's environment, so the tool has to choose its store
  // without being told.
  const auto result =
      testing::run_program({WINDOWS_CREDENTIAL_PROGRAM, "--target", "MeineFaehre-Buchung"},
                           {{"KOJENWACHT_CREDENTIAL_STORE", std::nullopt}});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // The tool prints only the length of the password, counted in characters: "ge", the ship and
  // "heim" make 2 + 1 + 4 = 7, while the same text takes 10 bytes in UTF-8.
  EXPECT_EQ(result.out,
            "{\"target\":\"MeineFaehre-Buchung\",\"username\":\"anna\",\"password_length\":7}\n");
}

}  // namespace
}  // namespace faehre
