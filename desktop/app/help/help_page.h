#pragma once
// The page "Hilfe": plain help for everybody, a technical section for
// experts, the error area with the error report, and the two links.

#include <QString>
#include <QWidget>
#include <functional>
#include <string>

#include "platform/platform_words.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace faehre::ui {

class WindowServices;

inline constexpr const char* NO_ERROR_YET = "Noch kein Fehler in dieser Sitzung gemeldet.";
inline constexpr const char* PRODUCT_PAGE =
    "https://www.morvent.example/morvent/tidora-reservierer/";

// The help text for the mode: the common sections, and in expert mode the
// experts' section after them.
QString help_text(bool expert, const PlatformWords& words = platform_words());

class HelpPage : public QWidget {
  Q_OBJECT

 public:
  HelpPage(WindowServices& window, std::function<std::string()> last_error,
           QWidget* parent = nullptr);

  void refresh_help();
  // The message of the latest reported error.
  void show_error_text(const QString& message);
  void send_error_report();

  QString shown_help() const;
  QString error_area_text() const;
  QPushButton* report_button() const { return report_button_; }

 private:
  WindowServices& window_;
  std::function<std::string()> last_error_;
  QPlainTextEdit* text_ = nullptr;
  QLabel* error_area_ = nullptr;
  QPushButton* report_button_ = nullptr;
};

}  // namespace faehre::ui
