#include "core/credentials.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/errors.h"
#include "tests/support/plain_credential.h"
#include "tests/support/sandbox.h"

namespace faehre {
namespace {

class Credentials : public testing::Sandbox {
 protected:
  // Writing here bypasses the check for empty parts that write_generic_credential makes.
  platform::CredentialStore& store() { return platform::default_credential_store(); }

  // Joins each entry as target|username|password, so a failed comparison prints readable text and
  // covers order as well as content.
  static std::vector<std::string> describe(const std::vector<GenericCredential>& list) {
    std::vector<std::string> out;
    for (const auto& c : list)
      out.push_back(c.target + "|" + c.username + "|" + std::string(c.password.view()));
    return out;
  }
};

// Another entry is stored first, so the failure is about the target and not about an empty store.
// Deleting tells by its result whether something was there: true once, then false.
TEST_F(Credentials, MissingTargetIsNotFoundAndDeletesNothing) {
  write_generic_credential("MeineFaehre-Buchung", "anna", "geheim");
  try {
    read_generic_credential("MeineFaehre-Fahrplan");
    FAIL() << "read of a missing target succeeded";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.code(), 1168);
    EXPECT_STREQ(e.what(), "Element nicht gefunden.");
  }
  EXPECT_FALSE(delete_generic_credential("MeineFaehre-Fahrplan"));
  EXPECT_TRUE(delete_generic_credential("MeineFaehre-Buchung"));
  EXPECT_FALSE(delete_generic_credential("MeineFaehre-Buchung"));
  EXPECT_THROW(read_generic_credential("MeineFaehre-Buchung"), PlatformError);
}

// Each version overwrites the one before, so a single entry must remain at the end. Outer spaces
// and characters of four UTF-8 bytes have to come back byte for byte.
TEST_F(Credentials, WriteReplacesByTargetAndKeepsTextUnchanged) {
  const std::vector<std::pair<std::string, std::string>> versions = {
      {"anna", "einfach"},
      {"anna.neu@example.org", "Fähre ⛴ und \xF0\x9F\x9A\xA2\xF0\x9F\x98\x80"},  // outside the BMP
      {"Jürgen", "  Leerzeichen bleiben  "},
  };
  for (const auto& [username, password] : versions) {
    write_generic_credential("MeineFaehre-Buchung", username, password);
    const auto [read_user, read_password] = read_generic_credential("MeineFaehre-Buchung");
    EXPECT_EQ(read_user, username);
    EXPECT_EQ(read_password, password);
  }
  EXPECT_EQ(store().list_all().size(), 1u);
}

// A filter ending in * matches by prefix, one without it the whole target, both regardless of
// case. So "MeineFaehre" finds nothing, and Fremd-MeineFaehre-X is missed because the prefix must
// stand at the start. Results follow the order of the filters, and an entry matched twice is
// listed once.
TEST_F(Credentials, ListingFiltersFoldsCaseAndMergesOverlaps) {
  for (const platform::StoredCredential& c : std::vector<platform::StoredCredential>{
           {"MeineFaehre-Buchung", "anna", "pw1"},
           {"Kojenwacht-Mail", "post", "pw2"},
           {"Fremd-MeineFaehre-X", "x", "pw3"},
           {"meinefaehre-fahrplan", "plan", "pw4"},
           {"MEINEFAEHRE-BUCHUNG", "bert", "pw5"},
           {"MeineFaehre-OhneName", "", "pw6"},
           {"MeineFaehre-OhneKennwort", "ohne", ""},
       }) {
    store().write(c);
  }
  struct Case {
    std::vector<std::string> filters;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      // The two spellings of the booking target are one entry: first place, last values.
      {DEFAULT_CREDENTIAL_FILTERS,
       {"MEINEFAEHRE-BUCHUNG|bert|pw5", "meinefaehre-fahrplan|plan|pw4",
        "Kojenwacht-Mail|post|pw2"}},
      {{"MeineFaehre-*", "meinefaehre-buchung"},
       {"MEINEFAEHRE-BUCHUNG|bert|pw5", "meinefaehre-fahrplan|plan|pw4"}},
      {{"meinefaehre-fahrplan", "MEINEFAEHRE-*"},
       {"meinefaehre-fahrplan|plan|pw4", "MEINEFAEHRE-BUCHUNG|bert|pw5"}},
      {{"kojenwacht-*", "Kojenwacht-Mail"}, {"Kojenwacht-Mail|post|pw2"}},
      {{"MeineFaehre"}, {}},
      {{"MeineFaehre-OhneName", "MeineFaehre-OhneKennwort"}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(list_generic_credentials(c.filters)), c.expected)
        << ::testing::PrintToString(c.filters);
  }
}

TEST_F(Credentials, EmptyPartsAreReadableButNeverListed) {
  store().write({"MeineFaehre-OhneName", "", "pw"});
  store().write({"Kojenwacht-OhneKennwort", "ohne", ""});
  EXPECT_EQ(testing::plain(read_generic_credential("MeineFaehre-OhneName")),
            std::make_pair(std::string(), std::string("pw")));
  EXPECT_EQ(testing::plain(read_generic_credential("Kojenwacht-OhneKennwort")),
            std::make_pair(std::string("ohne"), std::string()));
  EXPECT_TRUE(list_generic_credentials().empty());
}

// Each case leaves one of the three parts empty. The unchanged file text proves that the refusal
// comes before anything is written, so the old password "alt" survives.
TEST_F(Credentials, WriteWithAnEmptyPartIsRefusedAndChangesNothing) {
  write_generic_credential("MeineFaehre-Buchung", "anna", "alt");
  const std::string before = testing::read_text(credential_file());
  struct Case {
    const char* target;
    const char* username;
    const char* password;
  };
  for (const Case& c : {Case{"", "anna", "neu"}, Case{"MeineFaehre-Buchung", "", "neu"},
                        Case{"MeineFaehre-Buchung", "anna", ""}}) {
    try {
      write_generic_credential(c.target, c.username, c.password);
      ADD_FAILURE() << "accepted " << c.target << "/" << c.username << "/" << c.password;
    } catch (const InvalidInput& e) {
      EXPECT_STREQ(e.what(), "Ziel, Benutzername und Kennwort müssen ausgefüllt sein.");
    }
    EXPECT_EQ(testing::read_text(credential_file()), before);
  }
  EXPECT_EQ(testing::plain(read_generic_credential("MeineFaehre-Buchung")).second, "alt");
}

TEST_F(Credentials, AStoreFailureFailsTheWholeListing) {
  write_generic_credential("MeineFaehre-Buchung", "anna", "geheim");
  // Adding the bit keeps the owner's rights, so the file stays readable to its owner; it is the
  // group's read permission that the store rejects.
  std::filesystem::permissions(credential_file(), std::filesystem::perms::group_read,
                               std::filesystem::perm_options::add);
  // The listing must throw here, since an empty list would look as if no credentials were stored.
  EXPECT_THROW(list_generic_credentials(), PlatformError);
}

}  // namespace
}  // namespace faehre
