/*
 * Checks how voyage numbers are parsed, summarised, audited for gaps and looked up by connection.
 * The parsing test needs no database; the others write trips through store_runs and read them back
 * with the voyage number queries. Parsing underlies the rest: the family code decides which
 * numbers are compared for gaps, and the numeric value gives the order and the expected onward
 * number. Day order matters too, because an onward leg has to run on the day of its stop.
 */
#include "scan/voyage_numbers.h"

#include <map>
#include <tuple>

#include "tests/scan/stored_timetable.h"

namespace faehre {
namespace {
using nlohmann::ordered_json;
namespace fs = std::filesystem;

// Three consecutive days in ISO form, so comparing them as text is the same as comparing dates.
constexpr const char* A = "2025-06-02";
constexpr const char* B = "2025-06-03";
constexpr const char* C = "2025-06-04";

// One stored sailing of a voyage number.
struct Trip {
  std::string day, origin, destination, departure, voyage;
};

class VoyageNumbers : public testing::StoredTimetable {
 protected:
  // Runs of one day and direction form one stored answer.
  void store_runs(const std::vector<Trip>& runs, const fs::path& file) {
    // Grouping comes first because one save_timetable call takes the whole answer for a day and
    // direction. Runs with the same key keep their given order within that answer.
    std::map<std::tuple<std::string, std::string, std::string>, std::vector<GatewayTimetableRow>>
        days;
    for (const auto& run : runs) {
      days[{run.day, run.origin, run.destination}].push_back(
          testing::sailing(run.departure, run.voyage));
    }
    for (const auto& [key, rows] : days) {
      save_timetable(std::get<0>(key), std::get<1>(key), std::get<2>(key), rows, "test", file,
                     testing::EARLY);
    }
  }
};

// Blanks around the number and the case of its letter don't matter. The first two digits are the
// family code and the rest is the sequence: "F3012" gives "30" and 12.
TEST(VoyageNumberInfo, ReadsFamilyAndSequence) {
  using Sequence = std::variant<std::int64_t, std::string>;
  struct Case {
    std::string text, digits;
    std::optional<std::int64_t> numeric;
    std::string family_code, family;
    Sequence sequence;
  };
  // With one or two digits nothing is left after the family code, so the whole number serves as
  // the sequence: "F29" gives 29, but "2901" gives 1. Leading zeros survive in digits and family
  // code, not in the numeric value: "F0999" gives 999 and "09".
  const std::vector<Case> cases = {
      {" f3012 ", "3012", 3012, "30", FAMILY_DAG, 12},
      {"F29", "29", 29, "29", FAMILY_SLQ, 29},
      {"2901", "2901", 2901, "29", FAMILY_SLQ, 1},
      {"F7", "7", 7, "7", FAMILY_OTHER_SEQUENCE, 7},
      {"F0999", "0999", 999, "09", FAMILY_OTHER_SEQUENCE, 99},
      {"F9223372036854775807", "9223372036854775807", 9223372036854775807, "92",
       FAMILY_OTHER_SEQUENCE, 23372036854775807},
      {"X12", "", std::nullopt, "", FAMILY_OTHER_PROVIDER, ""},
      {"F", "", std::nullopt, "", FAMILY_OTHER_PROVIDER, ""},
      {"F30 12", "", std::nullopt, "", FAMILY_OTHER_PROVIDER, ""},
      {"FF3012", "", std::nullopt, "", FAMILY_OTHER_PROVIDER, ""},
      // Too large for 64 bits: not read as a number at all.
      {"F9223372036854775808", "", std::nullopt, "", FAMILY_OTHER_PROVIDER, ""},
  };
  for (const auto& c : cases) {
    const auto info = voyage_number_info(c.text);
    EXPECT_EQ(info.digits, c.digits) << c.text;
    EXPECT_EQ(info.numeric, c.numeric) << c.text;
    EXPECT_EQ(info.family_code, c.family_code) << c.text;
    EXPECT_EQ(info.family, c.family) << c.text;
    EXPECT_EQ(info.sequence, c.sequence) << c.text;
  }
  // Text that isn't read as a number has a null numeric value in JSON, but an empty string as its
  // sequence, never 0.
  EXPECT_EQ(ordered_json(voyage_number_info("X12")),
            (ordered_json{{"digits", ""},
                          {"numeric", nullptr},
                          {"family_code", ""},
                          {"family", FAMILY_OTHER_PROVIDER},
                          {"sequence", ""}}));
}

class VoyageNumberSummaries : public VoyageNumbers {
 protected:
  void SetUp() override {
    VoyageNumbers::SetUp();
    // A stop shows as one number leaving the same origin at the same time for two destinations.
    // The onward leg is then expected under the next number, from the stop to the farther
    // destination. The last trip has no voyage number and must not appear in any summary.
    store_runs(
        {
            // F3001 stops at Wyk on its way to Wittdün; F3002 is the onward leg.
            {A, "DEDAG", "DEWYK", "8:00", "F3001"},
            {A, "DEDAG", "DEIAM", "8:00", "F3001"},
            {A, "DEWYK", "DEIAM", "9:00", "F3002"},
            {A, "DEDAG", "DEWYK", "12:00", "F3005"},
            {A, "DEDAG", "DEWYK", "14:00", "F3010"},
            {A, "DEDAG", "DEIAM", "14:00", "F3010"},
            {B, "DEDAG", "DEWYK", "10:00", "F3012"},
            // The stop of F2901 is on day B, its onward leg only on day A.
            {A, "DESLQ", "DEHGE", "8:00", "F2901"},
            {B, "DESLQ", "DEHGE", "8:00", "F2901"},
            {B, "DESLQ", "DE72C", "8:00", "F2901"},
            {A, "DEHGE", "DE72C", "9:00", "F2902"},
            // The onward number gains a digit.
            {A, "DEHGE", "DESLQ", "11:00", "F0999"},
            {A, "DEHGE", "DE72C", "11:00", "F0999"},
            {A, "DE72C", "DESLQ", "12:00", "F1000"},
            {A, "DEWYK", "DEDAG", "7:00", "X12"},
            {A, "DEWYK", "DEDAG", "7:30", "F9223372036854775807"},
            {A, "DEWYK", "DEDAG", "7:45", ""},
        },
        db());
  }
};

TEST_F(VoyageNumberSummaries, ChecksGapsAndOnwardLegsInNumberOrder) {
  using Line = std::tuple<std::string, std::string, std::string, std::optional<bool>>;
  std::vector<Line> lines;
  // An empty date_from sets no lower bound, so both stored days take part.
  for (const auto& s : voyage_number_summaries("", db())) {
    lines.emplace_back(s.voyage_number, s.sequence_check, s.continuation_number, s.continuation_ok);
  }
  const std::string plain = "fortlaufend / kein Zwischenhalt";
  // Gaps are judged within a family over the whole period, not per day: F3010 runs on day A and
  // F3012 on day B, yet just F3011 is reported. No gap is reported between F2902 and F3001, whose
  // families differ. F0999 expects F1000, since the next number comes from the value 999 + 1.
  // F2902 exists, but not on the day of F2901's stop, so it counts as missing.
  const std::vector<Line> expected = {
      {"F0999", "Zwischenhalt vollständig: F1000 Langeneß → Schlüttsiel", "F1000", true},
      {"F1000", plain, "", std::nullopt},
      {"F2901", "Zwischenhalt erkannt; erwartete Folgefahrt F2902 fehlt", "F2902", false},
      {"F2902", plain, "", std::nullopt},
      {"F3001", "Zwischenhalt vollständig: F3002 Wyk / Föhr → Wittdün / Amrum", "F3002", true},
      {"F3002", plain, "", std::nullopt},
      {"F3005", "Lücke davor: F3003 bis F3004", "", std::nullopt},
      {"F3010",
       "Lücke davor: F3006 bis F3009; Zwischenhalt erkannt; erwartete Folgefahrt F3011 fehlt",
       "F3011", false},
      {"F3012", "Lücke davor: F3011", "", std::nullopt},
      // Without a numeric value, or at the largest one: the same sort key.
      {"F9223372036854775807", plain, "", std::nullopt},
      {"X12", plain, "", std::nullopt},
  };
  EXPECT_EQ(lines, expected);
}

TEST_F(VoyageNumberSummaries, SummaryRecordsCountsDaysAndConnections) {
  const auto summaries = voyage_number_summaries("", db());
  // A number that isn't found gives a null JSON value, so the comparison fails with readable
  // output.
  const auto find = [&](const std::string& number) {
    for (const auto& s : summaries) {
      if (s.voyage_number == number) return ordered_json(s);
    }
    return ordered_json();
  };
  // Three sailings on two connections: Hooge on both days, Langeneß on day B only. Connections are
  // listed once each, with place names instead of codes.
  EXPECT_EQ(
      find("F2901"),
      (ordered_json{{"voyage_number", "F2901"},
                    {"family_code", "29"},
                    {"family", FAMILY_SLQ},
                    {"sequence", 1},
                    {"sailing_count", 3},
                    {"connection_count", 2},
                    {"first_day", A},
                    {"last_day", B},
                    {"connections", "Schlüttsiel → Hooge; Schlüttsiel → Langeneß"},
                    {"continuation_number", "F2902"},
                    {"continuation_ok", false},
                    {"sequence_check", "Zwischenhalt erkannt; erwartete Folgefahrt F2902 fehlt"}}));
  // continuation_ok is null when no stop was found, which differs from false: there, an onward leg
  // was expected and is absent.
  EXPECT_EQ(find("X12"), (ordered_json{{"voyage_number", "X12"},
                                       {"family_code", ""},
                                       {"family", FAMILY_OTHER_PROVIDER},
                                       {"sequence", ""},
                                       {"sailing_count", 1},
                                       {"connection_count", 1},
                                       {"first_day", A},
                                       {"last_day", A},
                                       {"connections", "Wyk / Föhr → Dagebüll"},
                                       {"continuation_number", ""},
                                       {"continuation_ok", nullptr},
                                       {"sequence_check", "fortlaufend / kein Zwischenhalt"}}));
}

TEST_F(VoyageNumberSummaries, DateFromLeavesEarlierDaysOut) {
  // The start day limits the counts as well as the checks: F2901 falls from three sailings to two,
  // and F3012 loses the gap it has over the full period.
  std::vector<std::tuple<std::string, std::int64_t, std::string>> lines;
  for (const auto& s : voyage_number_summaries(B, db())) {
    lines.emplace_back(s.voyage_number, s.sailing_count, s.sequence_check);
  }
  // F3012 has no predecessor left; F2901's onward leg was never on day B.
  EXPECT_EQ(lines, (std::vector<std::tuple<std::string, std::int64_t, std::string>>{
                       {"F2901", 2, "Zwischenhalt erkannt; erwartete Folgefahrt F2902 fehlt"},
                       {"F3012", 1, "fortlaufend / kein Zwischenhalt"}}));
}

TEST_F(VoyageNumbers, OnwardLegIsFoundAlsoWhenStoredWithoutLetter) {
  store_runs({{A, "DEDAG", "DEWYK", "8:00", "3001"},
              {A, "DEDAG", "DEIAM", "8:00", "3001"},
              {A, "DEWYK", "DEIAM", "9:00", "3002"}},
             db());
  // The lookup goes by numeric value, so 3001 finds 3002 without a letter. The message still
  // writes the onward number with an F.
  const auto summaries = voyage_number_summaries("", db());
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_EQ(summaries[0].continuation_ok, std::optional<bool>(true));
  EXPECT_EQ(summaries[0].sequence_check,
            "Zwischenhalt vollständig: F3002 Wyk / Föhr → Wittdün / Amrum");
}

TEST_F(VoyageNumbers, AuditListsTheMissingNumbersOfEachFamily) {
  struct Case {
    std::vector<std::string> numbers;
    std::vector<ordered_json> audits;
  };
  // Derives complete from the missing list, so an expected record can't contradict itself.
  const auto audit = [](const char* code, const char* family, const char* first, const char* last,
                        int numbers, std::vector<std::string> missing) {
    const bool complete = missing.empty();
    return ordered_json{{"family_code", code}, {"family", family},   {"first", first},
                        {"last", last},        {"numbers", numbers}, {"missing", missing},
                        {"complete", complete}};
  };
  // "F3002" and "3002" are one number and count once. X12 has no numeric value and belongs to no
  // audit; alone, it gives an empty result. Families come in code order, whatever the order of
  // storing.
  const std::vector<Case> cases = {
      {{"F3001", "F3002", "F3005"},
       {audit("30", FAMILY_DAG, "F3001", "F3005", 3, {"F3003", "F3004"})}},
      {{"F3002", "F2902", "F2901", "X12", "3002"},
       {audit("29", FAMILY_SLQ, "F2901", "F2902", 2, {}),
        audit("30", FAMILY_DAG, "F3002", "F3002", 1, {})}},
      // Written to the width of the largest value, not of the stored text.
      {{"F0997", "F0999"}, {audit("09", FAMILY_OTHER_SEQUENCE, "F997", "F999", 2, {"F998"})}},
      {{"X12"}, {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Each case has its own database file; in a shared one, the F3002 of one case would mix with
    // the numbers of another.
    const fs::path file = root() / ("audit" + std::to_string(i) + ".sqlite3");
    std::vector<Trip> trips;
    for (const auto& number : cases[i].numbers) {
      // The growing trip count gives each number its own departure: "0:00", "1:00" and so on.
      trips.push_back({A, "DEDAG", "DEWYK", std::to_string(trips.size()) + ":00", number});
    }
    store_runs(trips, file);
    std::vector<ordered_json> audits;
    for (const auto& a : voyage_number_audit("", file)) audits.emplace_back(a);
    EXPECT_EQ(audits, cases[i].audits) << "case " << i;
  }
}

// Both numbers belong to family 30, and almost 31 billion values lie between them. The list of
// missing numbers has to stop at MAX_LISTED_MISSING, while complete stays false. The largest value
// has 11 digits, so 3001 is written as F00000003001.
TEST_F(VoyageNumbers, AuditOfAStrayLongNumberStaysBounded) {
  store_runs(
      {{A, "DEDAG", "DEWYK", "8:00", "F3001"}, {A, "DEDAG", "DEWYK", "9:00", "F30999999999"}},
      db());
  const auto audits = voyage_number_audit("", db());
  ASSERT_EQ(audits.size(), 1u);
  EXPECT_FALSE(audits[0].complete);
  EXPECT_EQ(audits[0].first, "F00000003001");
  ASSERT_EQ(audits[0].missing.size(), MAX_LISTED_MISSING);
  EXPECT_EQ(audits[0].missing.front(), "F00000003002");
}

// The lookup takes the number as stored: "f3001" doesn't match "F3001", although parsing ignores
// case. Each direction forms its own row, and the departures span all its days, so first_departure
// need not belong to first_day.
TEST_F(VoyageNumbers, ConnectionsOfExactlyOneNumberPerDirection) {
  store_runs({{A, "DEDAG", "DEWYK", "9:00", "F3001"},
              {B, "DEDAG", "DEWYK", "10:00", "F3001"},
              {C, "DEDAG", "DEWYK", "8:30", "F3001"},
              {A, "DEWYK", "DEDAG", "12:00", "F3001"},
              {B, "DEDAG", "DEIAM", "10:00", "f3001"},
              {B, "DEDAG", "DEIAM", "11:00", "F3002"}},
             db());
  const auto rows = [&](const std::string& date_from) {
    std::vector<ordered_json> out;
    for (const auto& c : voyage_number_connections("F3001", date_from, db())) out.emplace_back(c);
    return out;
  };
  const auto connection = [](const char* origin, const char* destination, int count,
                             const char* first_day, const char* last_day, const char* first,
                             const char* last) {
    return ordered_json{{"origin", origin},       {"destination", destination},
                        {"sailing_count", count}, {"first_day", first_day},
                        {"last_day", last_day},   {"first_departure", first},
                        {"last_departure", last}};
  };
  // Departure times compare as text: "10:00" before "9:00".
  EXPECT_EQ(rows(""),
            (std::vector<ordered_json>{connection("DEDAG", "DEWYK", 3, A, C, "10:00", "9:00"),
                                       connection("DEWYK", "DEDAG", 1, A, A, "12:00", "12:00")}));
  // From day B on, 10:00 and 8:30 remain, and as text "8:30" is the later one. The opposite
  // direction ran on day A alone and drops out.
  EXPECT_EQ(rows(B),
            (std::vector<ordered_json>{connection("DEDAG", "DEWYK", 2, B, C, "10:00", "8:30")}));
  // An unknown number gives an empty list, not an error.
  EXPECT_TRUE(voyage_number_connections("F3099", "", db()).empty());
}

}  // namespace
}  // namespace faehre
