/*
 * Checks the table exports in two ways. Text formats are compared byte by byte with literals,
 * while zip contents and escaped XML or JSON are read back with libzip, pugixml and
 * nlohmann::json. Further tests cover the choice of format by file extension and the errors when a
 * file can't be written. The last one lets LibreOffice convert an exported ODS file to CSV and is
 * skipped where the program is missing.
 */
#include "desktop/toolkit/table_export.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zip.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <sstream>

#include "base/errors.h"
#include "platform/files.h"
#include "tests/support/sandbox.h"

extern char** environ;

namespace faehre::ui {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Cells that need every kind of escaping the formats have.
const ExportHeaders HEADERS = {"Hafen", "Notiz"};
// The first row brings an ampersand and the CSV separator, the second angle brackets, a four-byte
// character and quotes, the third a line break inside a cell and an empty cell.
const ExportRows ROWS = {
    {"Wyk & Dagebüll", "a;b"},
    {"<Fähre> 🚢", "sagt \"hallo\""},
    {"zwei\nZeilen", ""},
};

// The file starts with the UTF-8 byte order mark and ends records with CRLF, while the line break
// inside a cell stays a bare LF. A separator, a quote or a line break causes quoting, and inner
// quotes are doubled. Ampersands, angle brackets and empty cells stay unquoted.
TEST(TableExport, CsvQuotesOnlyWhereNeeded) {
  EXPECT_EQ(export_csv(HEADERS, ROWS),
            "\xEF\xBB\xBFHafen;Notiz\r\n"
            "Wyk & Dagebüll;\"a;b\"\r\n"
            "<Fähre> 🚢;\"sagt \"\"hallo\"\"\"\r\n"
            "\"zwei\nZeilen\";\r\n");
}

// This format escapes nothing, so the cell with a line break spreads over two lines of the output.
// Unlike the CSV it has no byte order mark.
TEST(TableExport, TxtJoinsWithTabsAndEndsEveryLine) {
  EXPECT_EQ(export_txt(HEADERS, ROWS),
            "Hafen\tNotiz\nWyk & Dagebüll\ta;b\n<Fähre> 🚢\tsagt \"hallo\"\nzwei\nZeilen\t\n");
}

// The repeated key A keeps its first position but takes the last value, so "1" is lost and "3"
// remains.
TEST(TableExport, JsonLaterDuplicateHeaderWins) {
  EXPECT_EQ(export_json({"A", "B", "A"}, {{"1", "ü", "3"}}),
            "[\n  {\n    \"A\": \"3\",\n    \"B\": \"ü\"\n  }\n]\n");
  // Without rows the headers leave no trace in the output.
  EXPECT_EQ(export_json(HEADERS, {}), "[]\n");
}

// Quotes are escaped in the attribute, and an empty text gives a self-closing element that still
// carries its name.
TEST(TableExport, XmlEscapesTextAndAttributes) {
  EXPECT_EQ(export_xml({"a&b", "\"q\""}, {{"<x> & 🚢", ""}}),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<table><row><cell name=\"a&amp;b\">&lt;x&gt; &amp; 🚢</cell>"
            "<cell name=\"&quot;q&quot;\"/></row></table>");
}

// An empty cell still gets its Data element with the String type, so each row keeps its full
// number of cells.
TEST(TableExport, ExcelXmlHasHeaderRowFirst) {
  EXPECT_EQ(export_xls({"Zeit"}, {{"9:30 & <b>"}, {""}}),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\""
            " xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">"
            "<Worksheet ss:Name=\"Export\"><Table>"
            "<Row><Cell><Data ss:Type=\"String\">Zeit</Data></Cell></Row>"
            "<Row><Cell><Data ss:Type=\"String\">9:30 &amp; &lt;b&gt;</Data></Cell></Row>"
            "<Row><Cell><Data ss:Type=\"String\"/></Cell></Row>"
            "</Table></Worksheet></Workbook>");
}

struct ZipEntry {
  std::string name;
  std::uint16_t method;
  std::string content;
};

// Unpacks an archive held in memory. The bytes are not copied by libzip, so they must outlive the
// archive handle. Any failure to open is reported and gives an empty list, which is why callers
// that index the entries assert their count first.
std::vector<ZipEntry> read_zip(const std::string& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  // The CHECKCONS flag adds consistency checks on the archive's structure, so a sloppy header
  // fails here and not just in stricter readers.
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (archive == nullptr) {
    // After a failed open the source still belongs to the caller. After a successful one the
    // archive owns it and frees it on closing.
    zip_source_free(source);
    ADD_FAILURE() << zip_error_strerror(&error);
    return {};
  }
  std::vector<ZipEntry> entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
    std::string content(stat.size, '\0');
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    zip_fread(file, content.data(), stat.size);
    zip_fclose(file);
    entries.push_back({stat.name, stat.comp_method, content});
  }
  zip_close(archive);
  return entries;
}

// A zip local header has 30 fixed bytes before the entry's name, so finding "mimetype" at offset
// 30 proves that this entry comes first. The header row appears as an ordinary first table row,
// and quotes stay as they are in element text.
TEST(TableExport, OdsHasThreeStoredEntriesInOrder) {
  const std::string bytes = export_ods({"A&B"}, {{"<1>"}, {"\"x\""}});
  // The mime type must be readable at a fixed place for file-type detection.
  EXPECT_EQ(bytes.substr(30, 8), "mimetype");
  const std::vector<ZipEntry> entries = read_zip(bytes);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "mimetype");
  EXPECT_EQ(entries[0].content, "application/vnd.oasis.opendocument.spreadsheet");
  EXPECT_EQ(entries[1].name, "content.xml");
  EXPECT_EQ(entries[1].content,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
            "<office:document-content"
            " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
            " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
            " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
            " office:version=\"1.2\"><office:body><office:spreadsheet>"
            "<table:table table:name=\"Export\">"
            "<table:table-row><table:table-cell office:value-type=\"string\">"
            "<text:p>A&amp;B</text:p></table:table-cell></table:table-row>"
            "<table:table-row><table:table-cell office:value-type=\"string\">"
            "<text:p>&lt;1&gt;</text:p></table:table-cell></table:table-row>"
            "<table:table-row><table:table-cell office:value-type=\"string\">"
            "<text:p>\"x\"</text:p></table:table-cell></table:table-row>"
            "</table:table></office:spreadsheet></office:body></office:document-content>");
  EXPECT_EQ(entries[2].name, "META-INF/manifest.xml");
  EXPECT_EQ(entries[2].content,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
            "<manifest:manifest"
            " xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\""
            " manifest:version=\"1.2\">"
            "<manifest:file-entry manifest:full-path=\"/\""
            " manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>"
            "<manifest:file-entry manifest:full-path=\"content.xml\""
            " manifest:media-type=\"text/xml\"/></manifest:manifest>");
  // Entries must be stored without compression, which also lets the mime type itself be read
  // straight from the raw bytes.
  for (const ZipEntry& entry : entries) EXPECT_EQ(entry.method, ZIP_CM_STORE) << entry.name;
}

// Texts of the elements named name, in document order; line ends as written.
std::vector<std::string> texts_of(const std::string& xml, const char* name) {
  pugi::xml_document doc;
  // Line-end conversion is switched off because the parser would otherwise turn CRLF into LF and
  // hide a lost carriage return.
  const pugi::xml_parse_result parsed =
      doc.load_buffer(xml.data(), xml.size(), pugi::parse_default & ~pugi::parse_eol);
  EXPECT_TRUE(parsed) << parsed.description();
  std::vector<std::string> out;
  // The parser doesn't resolve namespaces, so a name such as text:p is matched literally with its
  // prefix.
  for (const pugi::xpath_node& node : doc.select_nodes((std::string("//") + name).c_str()))
    out.push_back(node.node().text().get());
  return out;
}

// Some literals are split after a hex escape because the escape would swallow following hex
// digits: the b right after \x01 would become part of the same character.
TEST(TableExport, CharactersXmlForbidsAreDroppedFromTheXmlFormats) {
  const ExportHeaders headers = {"Na\x01me"};
  // U+0001, U+001F, U+FFFE and a byte that is no UTF-8; tab and line ends stay.
  const ExportRows rows = {{"a\x01"
                            "b\x1F\tc\xEF\xBF\xBE"
                            "d\r\n"},
                           {"\x02"},
                           {"kaputt\xFF"
                            "es Byte 🚢"}};
  // The first cell loses three characters but keeps its tab and CRLF, the second becomes empty
  // without disappearing, and the third loses just the bad byte, which closes the gap in the word.
  const std::vector<std::string> cells = {"ab\tcd\r\n", "", "kaputtes Byte 🚢"};
  // The two spreadsheet formats write headers as a row of cells, so their texts begin with the
  // cleaned header. The plain XML carries it as an attribute and is compared without it.
  std::vector<std::string> with_header = {"Name"};
  with_header.insert(with_header.end(), cells.begin(), cells.end());

  const std::string xml = export_xml(headers, rows);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_buffer(xml.data(), xml.size()));
  EXPECT_STREQ(doc.select_node("//cell").node().attribute("name").value(), "Name");
  EXPECT_EQ(texts_of(xml, "cell"), cells);
  EXPECT_EQ(texts_of(export_xls(headers, rows), "Data"), with_header);
  const std::vector<ZipEntry> ods = read_zip(export_ods(headers, rows));
  ASSERT_EQ(ods.size(), 3u);
  EXPECT_EQ(texts_of(ods[1].content, "text:p"), with_header);

  // The plain formats keep every character; JSON escapes the control characters.
  EXPECT_NE(export_csv(headers, rows)
                .find("a\x01"
                      "b"),
            std::string::npos);
  EXPECT_NE(export_txt(headers, rows).find('\x02'), std::string::npos);
  // JSON gets its own input of valid UTF-8, so the control character alone is at stake. Parsing
  // the text back must restore it unchanged.
  const std::string json = export_json({"Name"}, {{"a\x01"
                                                   "b"}});
  EXPECT_NE(json.find("a\\u0001b"), std::string::npos) << json;
  EXPECT_EQ(nlohmann::json::parse(json).at(0).at("Name"),
            "a\x01"
            "b");
}

TEST(TableExport, FormatFollowsExtensionCaseInsensitively) {
  struct Case {
    const char* name;
    std::string expected;
  };
  const Case cases[] = {
      {"t.CSV", export_csv(HEADERS, ROWS)},   {"t.txt", export_txt(HEADERS, ROWS)},
      {"t.Json", export_json(HEADERS, ROWS)}, {"t.xml", export_xml(HEADERS, ROWS)},
      {"t.XLS", export_xls(HEADERS, ROWS)},
  };
  for (const Case& c : cases) EXPECT_EQ(export_bytes(c.name, HEADERS, ROWS), c.expected) << c.name;
  // For ODS the test settles for a readable archive with three entries instead of comparing bytes.
  EXPECT_EQ(read_zip(export_bytes("t.ODS", HEADERS, ROWS)).size(), 3u);
}

// The names cover an unknown extension, none at all, and a known one that isn't last: "t.csv.bak"
// counts as .bak. The format must be refused before the target is created, so no empty file is
// left behind.
TEST(TableExport, UnsupportedExtensionWritesNothing) {
  TempDir dir;
  for (const char* name : {"t.pdf", "t", "t.csv.bak"}) {
    const fs::path target = dir.path() / name;
    try {
      write_export(target, HEADERS, ROWS);
      ADD_FAILURE() << name;
    } catch (const InvalidInput& error) {
      EXPECT_STREQ(error.what(), "Nicht unterstütztes Exportformat.");
    }
    EXPECT_FALSE(fs::exists(target)) << name;
  }
}

TEST(TableExport, UnwritableTargetFailsWithPlatformError) {
  TempDir dir;
  // A plain file stands where a folder would be needed. This makes the write fail for every user,
  // even one whom file permissions wouldn't stop. The later write beside it succeeds, so the
  // folder itself is usable.
  platform::write_file_atomically(dir.path() / "kein_ordner", "x");
  EXPECT_THROW(write_export(dir.path() / "kein_ordner" / "t.csv", HEADERS, ROWS), PlatformError);
  write_export(dir.path() / "t.csv", HEADERS, ROWS);
  EXPECT_EQ(platform::read_file(dir.path() / "t.csv"), export_csv(HEADERS, ROWS));
}

// Runs a program with arguments, HOME pointed at home; returns its exit status.
int run(const std::vector<std::string>& args, const fs::path& home) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  // Both pointer arrays must end with a null entry, as the spawn call takes no length.
  argv.push_back(nullptr);
  std::vector<std::string> env_storage = {"HOME=" + home.string(), "LANG=C.UTF-8",
                                          "PATH=" + std::string(std::getenv("PATH"))};
  std::vector<char*> envp;
  // Pointers are taken after the list of strings is complete, since adding to it later could move
  // them. The list must live until the program has been started.
  for (auto& entry : env_storage) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  // The call returns an error number directly. A program that can't be started and one ended by a
  // signal both give -1.
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool on_path(const std::string& program) {
  // An unset PATH counts as empty, so no folder is searched and the answer is false.
  std::stringstream path(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
  for (std::string folder; std::getline(path, folder, ':');)
    if (fs::exists(fs::path(folder) / program)) return true;
  return false;
}

TEST(TableExport, LibreOfficeReadsTheOdsCells) {
  if (!on_path("soffice")) GTEST_SKIP() << "LibreOffice is not installed (scripts/setup adds it)";
  TempDir dir;
  const fs::path ods = dir.path() / "tabelle.ods";
  // A control character in a cell must not keep the office from opening the file.
  write_export(ods, HEADERS,
               {{"Wyk & Dagebüll", "<b>fett</b>"}, {"Fähre 🚢\x01", "sagt \"hallo\""}});
  // The profile lies in the temporary folder, as does HOME in the call below. In the filter
  // options there, 44 and 34 are the character codes of the comma and the double quote seen in the
  // expected text.
  const std::string profile = "-env:UserInstallation=file://" + (dir.path() / "profile").string();
  // A private profile keeps runs apart; the time limit keeps a hung office from hanging CI.
  const int status =
      run({"timeout", "-k", "10", "180", "soffice", profile, "--headless", "--norestore",
           "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1", "--outdir",
           dir.path().string(), ods.string()},
          dir.path());
  // The timeout tool exits with a non-zero status when the limit of 180 seconds is reached, so a
  // hung conversion fails here, before the missing CSV file is read.
  ASSERT_EQ(status, 0);
  // Every cell comes back as a quoted text cell.
  EXPECT_EQ(platform::read_file(dir.path() / "tabelle.csv"),
            "\"Hafen\",\"Notiz\"\n\"Wyk & Dagebüll\",\"<b>fett</b>\"\n"
            "\"Fähre 🚢\",\"sagt \"\"hallo\"\"\"\n");
}

}  // namespace
}  // namespace faehre::ui
