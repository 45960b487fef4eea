/*
 * Checks how the timetable and booking accounts are read, offered for import and saved, with
 * credentials in the store and the remaining settings in the config file. The tests write
 * credentials under chosen targets, call one function, and read both places back. Candidates and
 * import depend on the state of the booking account: once it is complete, nothing is offered and
 * nothing more can be imported. Saving touches both places, so the order of its steps decides what
 * remains after a refusal.
 */
#include "core/account_credentials.h"

#include "base/errors.h"
#include "core/credentials.h"
#include "platform/credential_store.h"
#include "tests/support/plain_credential.h"
#include "tests/support/sandbox.h"

namespace faehre {
namespace {

class AccountCredentialsTest : public testing::Sandbox {
 protected:
  // The sandbox has to be set up first, so that load_config reads its files and not those of
  // another root.
  void SetUp() override {
    Sandbox::SetUp();
    config_ = load_config();
  }
  AccountConfig config_;
};

TEST_F(AccountCredentialsTest, ValuesOfMissingAndStoredTargets) {
  EXPECT_EQ(credential_username("Kojenwacht-Fehlt"), "");
  // A missing target gives empty strings here, whereas read_generic_credential throws for it.
  EXPECT_EQ(testing::plain(credential_values("Kojenwacht-Fehlt")),
            std::make_pair(std::string(), std::string()));
  write_generic_credential("Kojenwacht-Fahrplankonto", "plan@example.org", "geheim-1");
  EXPECT_EQ(credential_username("Kojenwacht-Fahrplankonto"), "plan@example.org");
  EXPECT_EQ(testing::plain(credential_values("Kojenwacht-Fahrplankonto")).second, "geheim-1");
}

TEST_F(AccountCredentialsTest, CandidatesFollowTheFilterRules) {
  // The user of the timetable account must not be offered for booking; its mixed case shows that
  // the comparison ignores case.
  write_generic_credential("Kojenwacht-Fahrplankonto", "Plan@Example.org", "p");
  const struct {
    const char* target;
    const char* username;
  } stored[] = {
      {"MeineFaehre-Privat", "reisende@example.org"},  // offered
      {"MeineFaehre-Fahrplan", "andere@example.org"},  // schedule fragment
      {"MeineFaehre-OhneAt", "ohne-at"},               // no "@"
      {"MeineFaehre-Zweit", "PLAN@example.ORG"},       // schedule user in other case
      {"MeineFaehre-Zweiter", "doppelt@example.org"},  // same user twice: first target wins
      {"MeineFaehre-Erster", "Doppelt@example.org"},   //
      {"MeineFaehre-Dienst", "dienst@example.org"},    // excluded fragment
      {"Kojenwacht-Persoenliches-Konto-alt", "alt@example.org"},  // offered
  };
  for (const auto& c : stored) write_generic_credential(c.target, c.username, "pw");
  // Three of the eight entries remain, sorted by target and not by the order of writing.
  // "MeineFaehre-Erster" sorts before "MeineFaehre-Zweiter" and so wins the shared user name,
  // although it was stored later, and it keeps its own spelling.
  const std::vector<CredentialCandidate> expected = {
      {"Kojenwacht-Persoenliches-Konto-alt", "alt@example.org"},
      {"MeineFaehre-Erster", "Doppelt@example.org"},
      {"MeineFaehre-Privat", "reisende@example.org"},
  };
  EXPECT_EQ(booking_credential_candidates(config_), expected);
  // Without an argument the config is loaded from the file, which here gives the same targets.
  EXPECT_EQ(booking_credential_candidates(), expected);

  // A complete booking account offers nothing.
  write_generic_credential(config_.booking_credential_target, "ich@example.org", "pw");
  EXPECT_TRUE(booking_credential_candidates(config_).empty());
}

TEST_F(AccountCredentialsTest, ImportCopiesACandidateOnce) {
  write_generic_credential("MeineFaehre-Privat", "reisende@example.org", "reise-pw");
  write_generic_credential("MeineFaehre-Weg", "weg@example.org", "pw");
  const auto candidates = booking_credential_candidates(config_);
  ASSERT_EQ(candidates.size(), 2u);
  // Removes an entry after it was offered. The import has to look again and not rely on the
  // earlier list.
  delete_generic_credential("MeineFaehre-Weg");
  try {
    import_booking_credential("MeineFaehre-Weg", config_);
    FAIL();
  } catch (const InvalidInput& e) {
    EXPECT_STREQ(e.what(), "Der ausgewählte Schlüsselbund-Eintrag ist nicht mehr verfügbar.");
  }
  // Returns the imported user name; name and password are both copied to the booking target.
  EXPECT_EQ(import_booking_credential("MeineFaehre-Privat", config_), "reisende@example.org");
  EXPECT_EQ(testing::plain(credential_values(config_.booking_credential_target)),
            std::make_pair(std::string("reisende@example.org"), std::string("reise-pw")));
  // The booking account is complete now, so even an entry that is still stored is refused. An
  // existing account is therefore not overwritten by an import.
  EXPECT_THROW(import_booking_credential("MeineFaehre-Privat", config_), InvalidInput);
}

TEST_F(AccountCredentialsTest, SavingAccountSettings) {
  // Both accounts exist from the start, so an empty password in the calls below means keeping the
  // stored one. That is allowed only while the user name stays the same.
  write_generic_credential(config_.schedule_credential_target, "plan@example.org", "alt");
  write_generic_credential(config_.booking_credential_target, "buch@example.org", "alt");

  try {
    save_account_settings("plan@example.org", "", "neu@example.org", "", 7);
    FAIL();
  } catch (const InvalidInput& e) {
    EXPECT_STREQ(e.what(),
                 "Zum geänderten Buchungs-Benutzernamen muss das Kennwort eingegeben werden.");
  }
  // The same rule holds for the timetable account: a new name without a password is refused.
  EXPECT_THROW(save_account_settings("anders@example.org", "", "buch@example.org", "", 7),
               InvalidInput);
  // Neither refused call has changed the booking user.
  EXPECT_EQ(credential_username(config_.booking_credential_target), "buch@example.org");

  // Same user name, new password: the credential is rewritten.
  const AccountConfig saved =
      save_account_settings("plan@example.org", "", "buch@example.org", "neu", 14, 60, true);
  EXPECT_EQ(testing::plain(credential_values(config_.booking_credential_target)).second, "neu");
  // The empty timetable password left the old one in place, while the booking password given in
  // the same call was replaced.
  EXPECT_EQ(testing::plain(credential_values(config_.schedule_credential_target)).second, "alt");
  EXPECT_EQ(saved.booking_history_days, 14);
  EXPECT_EQ(saved.watch_interval_minutes, 60);
  EXPECT_TRUE(saved.expert_mode);
  // The returned config equals what is read back from the file, so callers can go on with it
  // without loading again.
  EXPECT_EQ(load_config(), saved);

  // Interval and expert mode left out stay; an invalid value keeps the file
  // but the passwords given before validation are stored.
  const std::string before = testing::read_text(paths::CONFIG_PATH());
  // 9999 days is out of range and the call throws, yet the new timetable password has been written
  // by then. A caller must not take the exception to mean that nothing was changed.
  EXPECT_THROW(save_account_settings("plan@example.org", "neu-plan", "buch@example.org", "", 9999),
               InvalidInput);
  EXPECT_EQ(testing::read_text(paths::CONFIG_PATH()), before);
  EXPECT_EQ(testing::plain(credential_values(config_.schedule_credential_target)).second,
            "neu-plan");
  const AccountConfig kept =
      save_account_settings("plan@example.org", "", "buch@example.org", "", 3);
  // The 60 minutes and the expert mode come from the earlier successful save; leaving them out
  // does not reset them to defaults.
  EXPECT_EQ(kept.watch_interval_minutes, 60);
  EXPECT_TRUE(kept.expert_mode);
}

}  // namespace
}  // namespace faehre
