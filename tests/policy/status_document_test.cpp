/*
 * Checks how a signed status document is judged and how a stored state turns into permissions. The
 * fixture builds a document around a fixed moment, signs its canonical text and hands it to
 * check_status_document, which either fills a CheckedState or throws. The last test starts from
 * stored strings instead and follows them through policy_from_stored into enforce_policy. The
 * current moment is an argument throughout, so deadlines pass without waiting.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "core/canonical_json.h"
#include "core/harbors.h"
#include "core/service_policy.h"
#include "core/signature.h"

namespace faehre {
namespace {

using namespace std::chrono;
using nlohmann::ordered_json;

const char* const ID = "0f8fad5b-d9cb-469f-a165-70867728950e";

class StatusDocument : public ::testing::Test {
 protected:
  // A new key pair for each test; the moment is fixed at 2 June 2025, 08:00 UTC.
  StatusDocument() : keys_(ed25519_generate()), now_(sys_days{year{2025} / June / 2} + hours{8}) {}

  // Negative offsets lie in the past: -25 hours means 1 June, 07:00 UTC, written in local time.
  std::string stamp(seconds from_now) const {
    return format_local_iso(time_point_cast<seconds>(now_ + from_now));
  }

  // An empty state or message leaves the field out altogether instead of storing an empty string.
  // The deadline is written in either case.
  ordered_json document(const std::string& state, seconds deadline_from_now,
                        std::string message = "Wartung der Schnittstelle") const {
    ordered_json d = {{"installation_id", ID}, {"issued_at", stamp(-minutes{5})}};
    if (!state.empty()) d["service_state"] = state;
    if (!message.empty()) d["service_message"] = message;
    d["service_valid_until"] = stamp(deadline_from_now);
    return d;
  }

  // The signature covers the canonical text of the document as it is before the signature field is
  // added. A field changed after this call therefore no longer matches.
  ordered_json signed_doc(ordered_json d) const {
    d["signature"] = base64_encode(ed25519_sign(keys_.private_seed, canonical_json(d)));
    return d;
  }

  std::string public_key() const { return base64_encode(keys_.public_key); }

  ordered_json check(const ordered_json& d, CheckedState& out) const {
    return check_status_document(d, public_key(), ID, now_, out);
  }

  // Gives the text of the refusal, or an empty string if the document was accepted. Only Error is
  // caught, so an exception of another kind escapes and fails the test.
  std::string refusal(const ordered_json& d) const {
    CheckedState out;
    try {
      check(d, out);
    } catch (const Error& e) {
      return e.what();
    }
    return "";
  }

  Ed25519KeyPair keys_;
  TimePoint now_;
};

TEST_F(StatusDocument, AcceptedStates) {
  // Shared by the checks below on purpose: the expired pause must overwrite the message and
  // deadline that the first document left here.
  CheckedState out;
  // The capitals and the trailing space are part of the signed text, so the state may be
  // normalised only after the signature has been checked against the original.
  auto fields = check(signed_doc(document("PAUSED ", hours{2})), out);
  EXPECT_EQ(out.service_state, "paused");
  EXPECT_EQ(out.service_message, "Wartung der Schnittstelle");
  EXPECT_EQ(fields["service_state"], "paused");
  EXPECT_FALSE(fields.contains("signature"));

  check(signed_doc(document("paused", -hours{1})), out);  // expired pause
  EXPECT_EQ(out.service_state, "enabled");
  EXPECT_EQ(out.service_message, "");
  EXPECT_EQ(out.service_valid_until, "");

  // Without a state the document means enabled, and neither the missing reason nor the deadline of
  // this very moment matters.
  check(signed_doc(document("", hours{0}, "")), out);
  EXPECT_EQ(out.service_state, "enabled");

  // 30 days would be refused for a pause, which may last seven at most.
  check(signed_doc(document("shutdown", hours{24 * 30})), out);  // notice may be long
  EXPECT_EQ(out.service_state, "shutdown");
}

TEST_F(StatusDocument, Refusals) {
  const std::string invalid_signature = "Die Signatur des zentralen Statusdokuments ist ungültig.";
  auto good = signed_doc(document("paused", hours{2}));

  auto changed = good;
  changed["service_message"] = "anders";
  auto other_key = document("paused", hours{2});
  // The signature is sound in itself but belongs to a different key pair than the one the check is
  // given.
  other_key["signature"] =
      base64_encode(ed25519_sign(ed25519_generate().private_seed, canonical_json(other_key)));
  auto short_signature = good;
  // 63 bytes encode to valid Base64, so the length of the decoded signature is what has to be
  // refused.
  short_signature["signature"] = base64_encode(std::string(63, 'x'));
  auto bad_padding = good;
  // A 64-byte signature takes 88 characters and ends in two padding signs. Keeping 86 and adding
  // one sign gives 87, which strict decoding rejects.
  bad_padding["signature"] = good["signature"].get<std::string>().substr(0, 86) + "=";
  auto bad_alphabet = good;
  std::string sig = good["signature"];
  sig[3] = '-';
  bad_alphabet["signature"] = sig;
  auto unsigned_doc = document("paused", hours{2});
  auto old_doc = document("paused", hours{2});
  old_doc["issued_at"] = stamp(-hours{25});
  auto future_doc = document("paused", hours{2});
  future_doc["issued_at"] = stamp(hours{25});
  auto unreadable_issued = document("paused", hours{2});
  unreadable_issued["issued_at"] = "gestern";
  // Beyond the moments a clock can hold (found by fuzzing: it overflowed).
  auto far_issued = document("paused", hours{2});
  far_issued["issued_at"] = "6237-01-15T08:00:00+00:00";
  auto far_deadline = document("shutdown", hours{2});
  far_deadline["service_valid_until"] = "9999-12-31T23:59:59Z";
  auto foreign = document("paused", hours{2});
  foreign["installation_id"] = "7d444840-9dc0-41d4-a5cf-1a7e1c9e0c0e";
  auto number_text = document("paused", hours{2});
  number_text["service_message"] = 42;

  struct Case {
    ordered_json doc;
    std::string message;  // empty: any refusal
  };
  // Documents with a fault in their content are signed after the change. Otherwise the signature
  // would be refused first and hide the reason under test.
  const Case cases[] = {
      {changed, invalid_signature},
      {other_key, invalid_signature},
      {short_signature, invalid_signature},
      {bad_padding, invalid_signature},
      {bad_alphabet, invalid_signature},
      {unsigned_doc, "Das Statusdokument des zentralen Statusdienstes ist nicht signiert."},
      {signed_doc(old_doc), ""},
      {signed_doc(future_doc), ""},
      {signed_doc(unreadable_issued), ""},
      {signed_doc(far_issued), "Das Statusdokument hat keinen lesbaren Ausstellungszeitpunkt."},
      {signed_doc(far_deadline),
       "Eine zentrale Sperre oder Abschaltung benötigt einen gültigen Zeitpunkt."},
      {signed_doc(foreign), "Das Statusdokument gehört zu einer anderen Installation."},
      {signed_doc(number_text), ""},
      {signed_doc(document("paused", hours{24 * 8})),
       "Eine zentrale Pause darf höchstens sieben Tage gelten."},
      {signed_doc(document("paused", hours{2}, "")),
       "Eine zentrale Sperre oder Abschaltung muss einen verständlichen Grund enthalten."},
      {signed_doc(document("unterbrochen", hours{2})), ""},
      {ordered_json::array({1, 2}), ""},
      {ordered_json("text"), ""},
  };
  for (const auto& c : cases) {
    const std::string got = refusal(c.doc);
    EXPECT_FALSE(got.empty()) << c.doc.dump();
    if (!c.message.empty()) {
      EXPECT_EQ(got, c.message) << c.doc.dump();
    }
  }
  auto no_deadline = document("shutdown", hours{2});
  // Here the deadline is text that is no time at all, which has to end in the same message as one
  // too far away.
  no_deadline["service_valid_until"] = "bald";
  EXPECT_EQ(refusal(signed_doc(no_deadline)),
            "Eine zentrale Sperre oder Abschaltung benötigt einen gültigen Zeitpunkt.");
}

TEST(StoredPolicy, FlagsAndEnforcement) {
  const TimePoint now = sys_days{year{2025} / June / 2} + hours{8};
  const std::string future = format_local_iso(now + hours{26});
  const std::string past = format_local_iso(now - hours{1});
  struct Case {
    const char* state;
    std::string until;
    const char* effective;
    bool online, app, pending;
  };
  // A pause stops online use but leaves the program usable, and it lapses to enabled when its
  // deadline has passed or cannot be read. A shutdown goes the other way: an unreadable deadline
  // counts as reached. Until a readable one arrives it is merely pending and everything stays
  // allowed.
  const Case cases[] = {
      {"", "", "enabled", true, true, false},
      {"enabled", "", "enabled", true, true, false},
      {"paused", future, "paused", false, true, false},
      {"paused", past, "enabled", true, true, false},
      {"paused", "kaputt", "enabled", true, true, false},
      {"shutdown", future, "shutdown", true, true, true},
      {"shutdown", past, "shutdown", false, false, false},
      {"shutdown", "kaputt", "shutdown", false, false, false},
  };
  for (const auto& c : cases) {
    const auto p = policy_from_stored(c.state, "Grund", c.until, now);
    EXPECT_EQ(p.service_state, c.effective) << c.state << c.until;
    EXPECT_EQ(p.online_allowed, c.online) << c.state << c.until;
    EXPECT_EQ(p.app_allowed, c.app) << c.state << c.until;
    EXPECT_EQ(p.shutdown_pending, c.pending) << c.state << c.until;
  }
  try {
    enforce_policy(policy_from_stored("paused", "Wartung", future, now));
    ADD_FAILURE();
  } catch (const ServicePaused& e) {
    // The deadline is formatted by the same function the message uses, because its text depends on
    // the local time zone.
    EXPECT_EQ(std::string(e.what()),
              "Online-Abfragen sind auf Anordnung des Betreibers vorübergehend angehalten: "
              "Wartung. Die Sperre endet spätestens am " +
                  display_query_timestamp(future) +
                  ". Gespeicherte Buchungen und Fahrpläne bleiben lesbar.");
  }
  try {
    // The empty reason must be replaced by "kein Grund angegeben" in the message.
    enforce_policy(policy_from_stored("shutdown", "", past, now));
    ADD_FAILURE();
  } catch (const ServiceDisabled& e) {
    EXPECT_STREQ(e.what(),
                 "Diese Ausgabe wurde durch den signierten zentralen Kill-Switch abgeschaltet: "
                 "kein Grund angegeben. Die lokale Datenbank wurde nicht gelöscht.");
  }
  // An announced shutdown whose deadline lies ahead does not stop work yet.
  EXPECT_NO_THROW(enforce_policy(policy_from_stored("shutdown", "x", future, now)));
}

}  // namespace
}  // namespace faehre
