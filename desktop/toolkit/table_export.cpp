/*
 * Turns a table's heading texts and cell texts into the bytes of a CSV, TXT, JSON, XML, ODS or XLS
 * file and writes them to disk. write_export asks export_bytes for the complete content, which
 * picks the format by the target's extension, and then checks an existing target and replaces it.
 * CSV, TXT, ODS and XLS get the headings as their first row, while JSON and XML attach a heading
 * to the cell it belongs to. The three XML-based formats pass cell texts through xml_chars first.
 * The functions share no state, and failures leave as exceptions.
 */
#include "desktop/toolkit/table_export.h"

#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <sstream>

#include "base/errors.h"
#include "core/text.h"
#include "platform/files.h"

namespace faehre::ui {
namespace {

// The text is needed twice in an ODS file: as the content of the mimetype entry and as the media
// type of the root entry in the manifest. The two have to agree.
constexpr const char* ODS_MIMETYPE = "application/vnd.oasis.opendocument.spreadsheet";
constexpr const char* XLS_NAMESPACE = "urn:schemas-microsoft-com:office:spreadsheet";

// Every row of the file, the header row first.
template <typename Fn>
void for_each_line(const ExportHeaders& headers, const ExportRows& rows, Fn&& fn) {
  // fn runs once even when there are no rows, so an empty table still yields its heading line.
  fn(headers);
  for (const auto& row : rows) fn(row);
}

// Quotes a field only if it holds the separator, a quote or a line end, and doubles inner quotes.
// So a;b becomes "a;b" and 5" becomes "5""", while plain text is returned unchanged.
std::string csv_field(const std::string& value) {
  if (value.find_first_of(";\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

// The separator goes between cells and not after the last one; an empty row gives an empty string.
std::string join(const std::vector<std::string>& cells, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out += separator;
    out += cells[i];
  }
  return out;
}

// The text without what XML 1.0 cannot carry at all: control characters other
// than tab and line ends, U+FFFE, U+FFFF and bytes that are not UTF-8. A cell
// with such a character would make the whole file unreadable.
std::string xml_chars(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size;) {
    const unsigned char lead = bytes[i];
    // A length of 0 marks a byte that cannot start a character, such as a stray continuation byte.
    // It makes valid false below.
    std::size_t length = 0;
    char32_t code = 0;
    if (lead < 0x80) {
      length = 1;
      code = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code = lead & 0x07u;
    }
    // The length check comes first, so a sequence cut off at the end of the text is rejected
    // before the loop reads past the last byte.
    bool valid = length > 0 && i + length <= size;
    for (std::size_t k = 1; valid && k < length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) valid = false;
      // Each continuation byte adds six bits. For the bytes C3 84 the lead gives 0x03, and the
      // step makes it 0x03 * 64 + 0x04 = 0xC4, the letter Ä.
      code = (code << 6) | (bytes[i + k] & 0x3Fu);
    }
    // The smallest code point that needs a sequence of the given length; the index is the length.
    // C0 80 decodes to 0, which is below 0x80 for two bytes, so this overlong form counts as
    // invalid.
    static constexpr char32_t SHORTEST[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && code >= SHORTEST[length];
    // The gap between 0xD7FF and 0xE000 leaves out the surrogates, which are not characters of
    // their own in UTF-8 or XML.
    const bool allowed = code == 0x9 || code == 0xA || code == 0xD ||
                         (code >= 0x20 && code <= 0xD7FF) || (code >= 0xE000 && code <= 0xFFFD) ||
                         (code >= 0x10000 && code <= 0x10FFFF);
    if (valid && allowed) out.append(text, i, length);
    // After a bad sequence the scan moves on by one byte, so a good character right behind it
    // survives: C3 41 loses C3 and keeps the A. A well-formed but forbidden character is skipped
    // as a whole.
    i += valid ? length : 1;
  }
  return out;
}

// Only these three characters are escaped in the spreadsheet cells.
std::string ods_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  // Quotes can stay as they are because the result is placed between tags, not inside an attribute
  // value.
  return out;
}

std::string xml_document_text(const pugi::xml_document& doc) {
  std::ostringstream out;
  out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  // The declaration is written by hand above, so pugixml is told to leave out its own; a second
  // one would make the document malformed. Raw format adds no indentation or line breaks between
  // the elements.
  doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return out.str();
}

// zip_discard drops an archive without writing it, which is what an exception halfway through
// export_ods needs.
struct ZipDeleter {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct SourceDeleter {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};

[[noreturn]] void zip_failure(const char* what, zip_error_t* error) {
  // The error text is copied into the message before the throw, because unwinding discards the
  // archive that may own the error.
  std::string message = std::string("ODS-Datei konnte nicht erzeugt werden (") + what +
                        "): " + zip_error_strerror(error);
  throw Error(message);
}

void add_stored(zip_t* archive, const char* name, const std::string& content) {
  // The 0 means libzip neither copies nor frees the data. It reads the content when the archive is
  // closed, so the string passed in must stay alive and unchanged until zip_close has returned.
  zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
  if (source == nullptr) zip_failure(name, zip_get_error(archive));
  zip_int64_t index = zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8);
  // zip_file_add takes over the source only when it succeeds; after a failure it still belongs to
  // this function and has to be freed here.
  if (index < 0) {
    zip_source_free(source);
    zip_failure(name, zip_get_error(archive));
  }
  if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0)
    zip_failure(name, zip_get_error(archive));
}

std::string extension_of(const std::filesystem::path& target) {
  // Liste.CSV gives .csv. A name without an extension gives an empty string, which matches no
  // format in export_bytes.
  return casefold_ascii(target.extension().string());
}

}  // namespace

std::string export_csv(const ExportHeaders& headers, const ExportRows& rows) {
  // The UTF-8 byte order mark lets spreadsheet programs recognise the encoding, so umlauts are
  // read correctly.
  std::string out = "\xEF\xBB\xBF";
  for_each_line(headers, rows, [&](const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) out += ';';
      out += csv_field(cells[i]);
    }
    out += "\r\n";
  });
  return out;
}

std::string export_txt(const ExportHeaders& headers, const ExportRows& rows) {
  std::string out;
  for_each_line(headers, rows, [&](const std::vector<std::string>& cells) {
    out += join(cells, "\t");
    out += '\n';
  });
  return out;
}

std::string export_json(const ExportHeaders& headers, const ExportRows& rows) {
  // The ordered variant keeps the keys in column order; the plain json type would sort them by
  // name.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& row : rows) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    // The heading is the key, so of two columns with the same heading the later cell's value
    // remains. The shorter of headings and row sets the limit.
    for (std::size_t i = 0; i < headers.size() && i < row.size(); ++i) object[headers[i]] = row[i];
    list.push_back(std::move(object));
  }
  return list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string export_xml(const ExportHeaders& headers, const ExportRows& rows) {
  pugi::xml_document doc;
  pugi::xml_node table = doc.append_child("table");
  for (const auto& row : rows) {
    pugi::xml_node row_node = table.append_child("row");
    for (std::size_t i = 0; i < headers.size() && i < row.size(); ++i) {
      pugi::xml_node cell = row_node.append_child("cell");
      cell.append_attribute("name").set_value(xml_chars(headers[i]).c_str());
      // An empty text adds no text node, so the cell element carries just its name. pugixml
      // escapes markup characters in names and values when it saves.
      const std::string value = xml_chars(row[i]);
      if (!value.empty()) cell.append_child(pugi::node_pcdata).set_value(value.c_str());
    }
  }
  return xml_document_text(doc);
}

std::string export_xls(const ExportHeaders& headers, const ExportRows& rows) {
  pugi::xml_document doc;
  pugi::xml_node workbook = doc.append_child("Workbook");
  // The elements use the default namespace and the attributes the ss prefix. Both must be bound to
  // the same address, since a default namespace does not apply to attributes.
  workbook.append_attribute("xmlns").set_value(XLS_NAMESPACE);
  workbook.append_attribute("xmlns:ss").set_value(XLS_NAMESPACE);
  pugi::xml_node worksheet = workbook.append_child("Worksheet");
  worksheet.append_attribute("ss:Name").set_value("Export");
  pugi::xml_node table = worksheet.append_child("Table");
  for_each_line(headers, rows, [&](const std::vector<std::string>& cells) {
    pugi::xml_node row = table.append_child("Row");
    for (const auto& cell : cells) {
      pugi::xml_node data = row.append_child("Cell").append_child("Data");
      data.append_attribute("ss:Type").set_value("String");
      const std::string value = xml_chars(cell);
      if (!value.empty()) data.append_child(pugi::node_pcdata).set_value(value.c_str());
    }
  });
  return xml_document_text(doc);
}

std::string export_ods(const ExportHeaders& headers, const ExportRows& rows) {
  std::string content =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<office:document-content"
      " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
      " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
      " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
      " office:version=\"1.2\">"
      "<office:body><office:spreadsheet><table:table table:name=\"Export\">";
  for_each_line(headers, rows, [&](const std::vector<std::string>& cells) {
    content += "<table:table-row>";
    for (const auto& value : cells) {
      content += "<table:table-cell office:value-type=\"string\"><text:p>";
      // Forbidden characters are removed before escaping; this content is assembled as plain text,
      // so pugixml does not escape anything here.
      content += ods_escape(xml_chars(value));
      content += "</text:p></table:table-cell>";
    }
    content += "</table:table-row>";
  });
  content += "</table:table></office:spreadsheet></office:body></office:document-content>";

  const std::string manifest =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\""
      " manifest:version=\"1.2\">"
      "<manifest:file-entry manifest:full-path=\"/\""
      " manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>"
      "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
      "</manifest:manifest>";
  const std::string mimetype = ODS_MIMETYPE;

  // The archive is built in memory; the caller decides where the bytes go.
  zip_error_t error;
  zip_error_init(&error);
  std::unique_ptr<zip_source_t, SourceDeleter> buffer(
      zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!buffer) zip_failure("Puffer", &error);
  std::unique_ptr<zip_t, ZipDeleter> archive(
      zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error));
  if (!archive) zip_failure("Archiv", &error);
  // The archive takes a reference on close; ours keeps the written bytes readable.
  zip_source_keep(buffer.get());

  // OpenDocument wants mimetype as the first entry and uncompressed, so that programs can
  // recognise the type from the leading bytes. Keep this order.
  add_stored(archive.get(), "mimetype", mimetype);
  add_stored(archive.get(), "content.xml", content);
  add_stored(archive.get(), "META-INF/manifest.xml", manifest);
  if (zip_close(archive.get()) != 0) zip_failure("Schließen", zip_get_error(archive.get()));
  // A successful zip_close has already freed the archive, so the deleter must not see it again.
  // After a failed close the archive still exists and the deleter discards it.
  archive.release();

  zip_source_t* source = buffer.get();
  if (zip_source_open(source) != 0) zip_failure("Lesen", zip_source_error(source));
  std::string bytes;
  char chunk[8192];
  zip_int64_t n;
  // A read returns the number of bytes, 0 at the end and a negative value on failure, which is
  // told apart after the loop.
  while ((n = zip_source_read(source, chunk, sizeof chunk)) > 0)
    bytes.append(chunk, static_cast<std::size_t>(n));
  zip_source_close(source);
  if (n < 0) zip_failure("Lesen", zip_source_error(source));
  return bytes;
}

std::string export_bytes(const std::filesystem::path& target, const ExportHeaders& headers,
                         const ExportRows& rows) {
  const std::string extension = extension_of(target);
  if (extension == ".csv") return export_csv(headers, rows);
  if (extension == ".txt") return export_txt(headers, rows);
  if (extension == ".json") return export_json(headers, rows);
  if (extension == ".xml") return export_xml(headers, rows);
  if (extension == ".ods") return export_ods(headers, rows);
  // The content is the XML spreadsheet format from export_xls, not the binary workbook format.
  if (extension == ".xls") return export_xls(headers, rows);
  throw InvalidInput(UNSUPPORTED_EXPORT_FORMAT);
}

void write_export(const std::filesystem::path& target, const ExportHeaders& headers,
                  const ExportRows& rows) {
  // The bytes are complete before the target is looked at, so an unsupported extension or a failed
  // conversion leaves an existing file untouched.
  const std::string bytes = export_bytes(target, headers, rows);
  // The file is replaced atomically; a write-protected existing file stays protected.
  if (::access(target.c_str(), F_OK) == 0 && ::access(target.c_str(), W_OK) != 0) {
    // errno is saved at once, since building the message may change it.
    int err = errno;
    throw PlatformError(win_error_from_errno(err), "Datei kann nicht geschrieben werden: " +
                                                       target.string() + ": " + std::strerror(err));
  }
  platform::write_file_atomically(target, bytes);
}

}  // namespace faehre::ui
