#pragma once
// The file formats of a table export. Headers and rows of cell texts go in,
// the file's bytes come out; nothing here knows about widgets.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace faehre::ui {

using ExportHeaders = std::vector<std::string>;
using ExportRows = std::vector<std::vector<std::string>>;

inline constexpr const char* UNSUPPORTED_EXPORT_FORMAT = "Nicht unterstütztes Exportformat.";

std::string export_csv(const ExportHeaders& headers, const ExportRows& rows);
std::string export_txt(const ExportHeaders& headers, const ExportRows& rows);
std::string export_json(const ExportHeaders& headers, const ExportRows& rows);
std::string export_xml(const ExportHeaders& headers, const ExportRows& rows);
std::string export_ods(const ExportHeaders& headers, const ExportRows& rows);
std::string export_xls(const ExportHeaders& headers, const ExportRows& rows);

// The file content for a target path, chosen by its extension (case-insensitive).
// Throws InvalidInput with UNSUPPORTED_EXPORT_FORMAT for any other extension.
std::string export_bytes(const std::filesystem::path& target, const ExportHeaders& headers,
                         const ExportRows& rows);

// Writes the export file; nothing is written for an unsupported extension.
// Write failures are passed on as PlatformError.
void write_export(const std::filesystem::path& target, const ExportHeaders& headers,
                  const ExportRows& rows);

}  // namespace faehre::ui
