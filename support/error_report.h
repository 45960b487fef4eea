#pragma once
// Shareable error reports and the mail that carries one to the maker's
// support. A report holds the last error, diagnostics and the end of the log;
// never a password.

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/process_runner.h"

namespace faehre {

// The support mailbox prepared error mails go to.
inline constexpr const char* CONTACT = "support@morvent.example";
inline constexpr std::size_t REPORT_LOG_TAIL_BYTES = 850'000;
inline constexpr const char* ERROR_MAIL_SUBJECT = "Kojenwacht - Fehlerbericht";

// diagnostics: an object whose entries are written "key: value" in its order;
// flags read True or False.
std::filesystem::path create_error_report(
    const std::string& last_error = "", const std::string& app_name = "Kojenwacht",
    const std::string& app_version = "",
    const nlohmann::ordered_json& diagnostics = nlohmann::ordered_json());

// The mail program that can attach files; nothing when none is installed.
std::optional<std::filesystem::path> find_thunderbird();

// True when the mail program was started with the report attached; false when
// only a mailto link was opened (the report is then shown in the file manager).
bool prepare_error_email(const std::filesystem::path& report,
                         platform::ProcessRunner& runner = platform::default_process_runner());

// The texts of the mail, exposed for the front ends' messages.
std::string error_mail_body();
std::string error_mailto_link(const std::filesystem::path& absolute_report);

}  // namespace faehre
