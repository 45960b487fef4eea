/*
 * Builds the help page from top to bottom: the help text, the error area with the report button,
 * and two links. The help text depends on the window's expert mode and is set again as a whole on
 * each refresh. The error area shows what it was last given, while a report asks the callback for
 * the last error, so the two have separate sources. Sending a report collects diagnostics, writes
 * the report, prepares the e-mail and tells the outcome through the window.
 */
#include "desktop/app/help/help_page.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "core/maintenance.h"
#include "core/paths.h"
#include "desktop/app/stacking_row.h"
#include "desktop/app/window_services.h"
#include "desktop/toolkit/tooltips.h"
#include "desktop/toolkit/window_style.h"
#include "platform/platform_words.h"
#include "platform/shell.h"
#include "support/error_report.h"
#include "watch/scheduled_tasks.h"
#include "watch/task_definitions.h"

namespace faehre::ui {
namespace {

// A label that opens its address on a click.
class LinkLabel : public QLabel {
 public:
  // The address is kept apart from the text, as the visible words need not contain it.
  LinkLabel(const QString& text, std::string address, QWidget* parent)
      : QLabel(text, parent), address_(std::move(address)) {
    setStyleSheet(QStringLiteral("color: #0066cc;"));
    setCursor(Qt::PointingHandCursor);
    setContentsMargins(0, 3, 0, 3);
  }

 protected:
  // The base class handles the event first. Exceptions derived from std::exception end here and do
  // not reach Qt's event delivery.
  void mouseReleaseEvent(QMouseEvent* event) override {
    QLabel::mouseReleaseEvent(event);
    try {
      platform::open_url(address_);
    } catch (const std::exception&) {
      // No browser or mail program: the address stands readable on the label.
    }
  }

 private:
  std::string address_;
};

}  // namespace

// The window is kept by reference and must outlive the page. The child widgets belong to their Qt
// parents and need no delete.
HelpPage::HelpPage(WindowServices& window, std::function<std::string()> last_error, QWidget* parent)
    : QWidget(parent), window_(window), last_error_(std::move(last_error)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(14, 14, 14, 14);
  layout->setSpacing(0);
  auto* heading = new QLabel(QStringLiteral("Kojenwacht – Hilfe"), this);
  heading->setFont(ui_font(15, QFont::DemiBold));
  layout->addWidget(heading);
  layout->addSpacing(10);

  text_ = new QPlainTextEdit(this);
  text_->setObjectName(QStringLiteral("help_text"));
  text_->setReadOnly(true);
  text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  text_->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  text_->document()->setDocumentMargin(8);
  // Stretch 1 gives the text all spare height; the error area and the links keep theirs.
  layout->addWidget(text_, 1);
  layout->addSpacing(10);

  auto* errors = new QGroupBox(QStringLiteral("Fehlerbereich"), this);
  auto* row = new QBoxLayout(QBoxLayout::LeftToRight, errors);
  row->setContentsMargins(8, 8, 8, 8);
  row->setSpacing(12);
  error_area_ = new QLabel(QString::fromUtf8(NO_ERROR_YET), errors);
  error_area_->setObjectName(QStringLiteral("error_area"));
  error_area_->setWordWrap(true);
  error_area_->setMaximumWidth(900);
  // Lets the user select and copy the message.
  error_area_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  error_area_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  row->addWidget(error_area_, 1);
  report_button_ = new QPushButton(QStringLiteral("Fehlerbericht per E-Mail senden"), errors);
  report_button_->setObjectName(QStringLiteral("send_error_report"));
  report_button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The limits named in this text are not set in this class; whoever changes the report's size,
  // time span or contents must adjust the text too.
  explain(report_button_,
          QStringLiteral("Erzeugt ein höchstens 1 MB großes Protokoll aus höchstens einem Tag, "
                         "ohne Kennwörter, und öffnet eine E-Mail an %1 mit diesem Bericht als "
                         "Anhang. Die E-Mail wird erst durch Sie versendet.")
              .arg(CONTACT));
  connect(report_button_, &QPushButton::clicked, this, &HelpPage::send_error_report);
  row->addWidget(report_button_, 0, Qt::AlignTop);
  // Beside the button a narrow window leaves the error text a few words a line.
  new StackingRow(errors, row, report_button_, 560);
  layout->addWidget(errors);
  layout->addSpacing(8);

  layout->addWidget(new LinkLabel(QStringLiteral("Webseite und Downloads"), PRODUCT_PAGE, this));
  // The mailto: prefix makes the system open a mail program instead of a browser.
  layout->addWidget(new LinkLabel(QStringLiteral("Kontakt: %1").arg(CONTACT),
                                  std::string("mailto:") + CONTACT, this));
  // Comes after text_ exists, because it writes into it.
  refresh_help();
}

// Reads the mode at each call, so it has to be called again after the mode has changed. Replacing
// the text also puts the cursor back at the start.
void HelpPage::refresh_help() {
  text_->setReadOnly(false);
  text_->clear();
  text_->setPlainText(help_text(window_.expert_mode()));
  text_->setReadOnly(true);
}

// Changes only the label; the error that goes into a report comes from last_error_().
void HelpPage::show_error_text(const QString& message) { error_area_->setText(message); }

QString HelpPage::shown_help() const { return text_->toPlainText(); }

QString HelpPage::error_area_text() const { return error_area_->text(); }

// All steps share one try block: the first one that throws ends the work, and its message is shown
// as an error. A failed integrity result is no exception; it goes into the report as a value.
void HelpPage::send_error_report() {
  try {
    const IntegrityResult integrity = database_integrity(paths::RESERVATION_DB_PATH());
    const auto tasks = list_project_tasks(owned_task_names(), true);
    // ordered_json keeps the entries in the order written here. The last key comes from
    // platform_words(), and of the tasks only their number is passed on.
    const nlohmann::ordered_json diagnostics = {{"Datenbank fehlerfrei", integrity.ok},
                                                {"Journalmodus", integrity.journal_mode},
                                                {platform_words().tasks, tasks.size()}};
    // last_error_() is called at this moment, so the report carries the error known at the click,
    // not one from when the page was built.
    const auto report = create_error_report(last_error_(), "Kojenwacht", APP_VERSION, diagnostics);
    const bool attached = prepare_error_email(report);
    // Without an attachment the status line names the report's path, so that the user can find the
    // file.
    window_.set_status(attached ? QStringLiteral("Fehler-E-Mail mit Anhang wurde vorbereitet.")
                                : QStringLiteral("E-Mail und Bericht wurden vorbereitet: %1")
                                      .arg(QString::fromStdString(report.string())));
  } catch (const std::exception& e) {
    window_.show_error(QStringLiteral("Kojenwacht"), QString::fromUtf8(e.what()));
  }
}

}  // namespace faehre::ui
