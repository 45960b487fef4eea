#pragma once
// The warning mail for a check that cannot see: when every run for more than
// a day met the same wall (the login refused, the gateway failing, online
// access paused) while watches wait, the user hears of it once — not again
// until a check has worked in between. What was seen and sent is kept in a
// small file beside the databases, so a restart repeats nothing.

#include <filesystem>
#include <optional>
#include <string>

#include "base/timestamps.h"
#include "watch/availability_watches.h"
#include "watch/mail_config.h"
#include "watch/notification_mail.h"

namespace faehre {

// What one run says about blindness: nothing (no due watch was looked at),
// "" (it saw), or the reason it could not see.
std::optional<std::string> blind_reason_of(const DueCheckResult& due);

struct BlindWarningOutcome {
  bool sent = false;
  bool failed = false;  // a warning was due but the mail failed (logged)
};

// Records the run's observation and sends the warning when it is due. Never
// throws for the mail; a failed warning is tried again on the next day at most.
BlindWarningOutcome update_blind_warning(const std::optional<std::string>& reason,
                                         const std::string& detail, const std::string& recipient,
                                         TimePoint now, const MailConfig& mail, MailSender& sender,
                                         const std::filesystem::path& state_path);

// The state file beside the reservation database.
std::filesystem::path blind_warning_path(const std::filesystem::path& db_path);

// The warning itself, for the reason and the moment the blindness began.
MailMessage blind_warning_mail(const std::string& reason, const std::string& detail,
                               TimePoint since, const std::string& recipient);

}  // namespace faehre
