#pragma once
// The window's rules and texts that depend only on numbers and records, kept
// apart from the widgets so they are checked case by case.

#include <QDateTime>
#include <QString>
#include <cstdint>

#include "desktop/app/window_services.h"

namespace faehre {
struct OnlineRefreshResult;
struct BookedCheckResult;
struct PolicyResult;
}  // namespace faehre

namespace faehre::ui {

inline constexpr int TOOLBAR_VERY_NARROW = 520;
inline constexpr int TOOLBAR_FIXED_COLUMNS_BELOW = 420;
inline constexpr int HEADER_WRAP_BELOW = 620;

struct ToolbarLayout {
  bool very_narrow = false;  // short texts on the first two buttons
  int columns = 1;
  int card_pad_x = 6;
  int card_pad_y = 4;
};
ToolbarLayout toolbar_layout(int width, int buttons);

// The safety label's wrap length below the title, or 0 beside it.
int header_wrap_length(int width);

inline constexpr const char* PROGRESS_WORK_TEXT = "Fahrpläne gebuchter Fahrten werden geprüft";
inline constexpr const char* PROGRESS_START_DETAIL =
    "0,0 % – ETA: wird berechnet – Ende: wird berechnet";
inline constexpr double LONG_TASK_SECONDS = 10.0;

// H:MM:SS, from one day on with the day count first ("1 day, 2:03:04").
QString eta_text(std::int64_t seconds);

struct ProgressView {
  int percent_bar = 0;
  double remaining_seconds = 0.0;
  QString detail;
  QString status;  // empty when the record names no route day
};
ProgressView progress_view(const CheckProgress& progress, double now_monotonic, double check_start,
                           const QDateTime& now_local);

QString online_summary(const OnlineRefreshResult& result);
QString check_summary(const BookedCheckResult& result);

struct ServiceStatusText {
  QString line;
  bool paused = false;  // the line goes to the status bar as well
};
ServiceStatusText service_status_text(const PolicyResult& policy);
QString switch_off_text(const PolicyResult& policy);

}  // namespace faehre::ui
