#include "desktop/app/settings/settings_page.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <exception>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "base/errors.h"
#include "core/account_credentials.h"
#include "core/booking_payload.h"
#include "core/config.h"
#include "core/gateway_client.h"
#include "core/maintenance.h"
#include "core/migrations.h"
#include "core/paths.h"
#include "desktop/app/settings/account_setup_panel.h"
#include "desktop/app/window_services.h"
#include "desktop/toolkit/tooltips.h"
#include "platform/platform_words.h"

namespace faehre::ui {
namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }
QString store() { return QString::fromUtf8(platform_words().credential_store); }
QString in_store() { return QString::fromUtf8(platform_words().in_credential_store); }
QString what(const std::exception& e) { return QString::fromUtf8(e.what()); }
QString capitalised(QString text) {
  if (!text.isEmpty()) text[0] = text[0].toUpper();
  return text;
}

QString loaded_text() { return QStringLiteral("Aus dem %1 geladen.").arg(store()); }
QString missing_text() {
  return QStringLiteral("Kein gespeichertes Kennwort %1 gefunden.").arg(in_store());
}

// A spin box that keeps whatever was typed, so that a non-number reaches the
// save and is reported there instead of being silently replaced.
class DaysSpinBox : public QSpinBox {
 public:
  using QSpinBox::QSpinBox;

 protected:
  QValidator::State validate(QString&, int&) const override { return QValidator::Acceptable; }
  void fixup(QString&) const override {}
  int valueFromText(const QString& text) const override {
    bool ok = false;
    const int days = text.trimmed().toInt(&ok);
    return ok ? days : value();
  }
  void focusOutEvent(QFocusEvent* event) override {
    if (is_number()) {
      QSpinBox::focusOutEvent(event);
    } else {
      QCoreApplication::sendEvent(lineEdit(), event);
      QWidget::focusOutEvent(event);
    }
  }
  void keyPressEvent(QKeyEvent* event) override {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && !is_number()) {
      event->accept();
      return;
    }
    QSpinBox::keyPressEvent(event);
  }

 private:
  bool is_number() const {
    bool ok = false;
    lineEdit()->text().trimmed().toInt(&ok);
    return ok;
  }
};

int whole_days(const QString& text) {
  bool ok = false;
  const int days = text.trimmed().toInt(&ok);
  if (!ok) {
    throw InvalidInput("Die Zahl der sichtbaren vergangenen Tage muss eine ganze Zahl sein.");
  }
  return days;
}

}  // namespace

SettingsPage::SettingsPage(WindowServices& window, QWidget* parent)
    : QWidget(parent), window_(window) {
  choose_file = [](QWidget* owner, const QString& title, const QString& folder,
                   const QString& filter) {
    return QFileDialog::getOpenFileName(owner, title, folder, filter);
  };
  save_timer_.setSingleShot(true);
  save_timer_.setInterval(SAVE_DELAY_MS);
  connect(&save_timer_, &QTimer::timeout, this, [this] { save_settings(); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(0);
  build_account_box(layout);

  auto* target = new QLabel(
      QStringLiteral("Speichername %1: %2\nDieser technische Name sagt dem %3, unter welchem "
                     "Eintrag Benutzername und Kennwort sicher abgelegt und wiedergefunden werden.")
          .arg(in_store(), q(window_.configuration().booking_credential_target), store()),
      this);
  target->setObjectName(QStringLiteral("target_label"));
  target->setWordWrap(true);
  target->setMaximumWidth(1100);
  explain(target, QStringLiteral("Das frühere ‚Windows-Ziel‘ ist nur der technische Bezeichner "
                                 "des sicheren %1s. Es ist weder eine Internetadresse noch ein "
                                 "Buchungsziel.")
                      .arg(QString::fromUtf8(platform_words().credential_entry)));
  layout->addSpacing(12);
  layout->addWidget(target);
  layout->addSpacing(12);

  maintenance_ = new QGroupBox(QStringLiteral("Buchungsdatenbank – nur für Experten"), this);
  auto* maintenance_row = new QHBoxLayout(maintenance_);
  maintenance_row->setContentsMargins(9, 9, 9, 9);
  maintenance_row->setSpacing(6);
  const struct {
    QString text;
    QString tip;
    void (SettingsPage::*action)();
  } maintenance_buttons[] = {
      {QStringLiteral("Sichern"),
       QStringLiteral("Sichert ausschließlich die lokale Buchungsdatenbank mit Online-Buchungen, "
                      "Vormerkungen und Aufgabenprotokoll. Kennwörter werden nicht in die "
                      "Sicherung aufgenommen."),
       &SettingsPage::backup_database},
      {QStringLiteral("Prüfen"),
       QStringLiteral("Prüft Datenbankstruktur, Fremdschlüssel und den vorgeschriebenen "
                      "DELETE-Journalmodus, ohne Daten zu verändern."),
       &SettingsPage::check_database},
      {QStringLiteral("Wiederherstellen …"),
       QStringLiteral("Wählt eine Reservierer-Sicherung aus und erzeugt vor der Wiederherstellung "
                      "automatisch eine zusätzliche Sicherung des aktuellen Standes."),
       &SettingsPage::restore_database},
  };
  for (const auto& entry : maintenance_buttons) {
    auto* button = explain(new QPushButton(entry.text, maintenance_), entry.tip);
    connect(button, &QPushButton::clicked, this, entry.action);
    maintenance_row->addWidget(button);
  }
  maintenance_row->addStretch(1);
  layout->addWidget(maintenance_);
  layout->addSpacing(10);

  auto* mode = new QGroupBox(QStringLiteral("Bedienmodus"), this);
  auto* mode_layout = new QHBoxLayout(mode);
  mode_layout->setContentsMargins(9, 9, 9, 9);
  const QString expert_text =
      QStringLiteral("Experte – zusätzliche technische Meldungen und Hilfe anzeigen");
  const QString expert_tip = QStringLiteral(
      "Im Normalmodus erscheinen keine zusätzlichen Dialogmeldungen; Ergebnisse "
      "stehen ruhig in der Statuszeile. Der Expertenmodus zeigt Dialoge, technische "
      "Hilfe und ausführlichere Fehlerangaben.");
  // The text stands in a wrapping label so the box fits a narrow window; a
  // click on it toggles like the check button's own text.
  expert_ = explain(new QCheckBox(mode), expert_tip);
  expert_->setAccessibleName(expert_text);
  expert_label_ = explain(new QLabel(expert_text, mode), expert_tip);
  expert_label_->setWordWrap(true);
  expert_label_->installEventFilter(this);
  connect(expert_, &QCheckBox::toggled, this, &SettingsPage::expert_toggled);
  mode_layout->addWidget(expert_, 0, Qt::AlignTop);
  mode_layout->addWidget(expert_label_, 1);
  layout->addWidget(mode);
  layout->addStretch(1);

  load_credential_fields();
  apply_operating_mode(window_.expert_mode());
}

void SettingsPage::build_account_box(QVBoxLayout* layout) {
  auto* box = new QGroupBox(QStringLiteral("Persönliches Buchungskonto (nur lesend)"), this);
  auto* grid = new QGridLayout(box);
  grid->setContentsMargins(12, 12, 12, 12);
  grid->setColumnStretch(1, 1);
  grid->setVerticalSpacing(10);
  grid->setHorizontalSpacing(8);
  account_box_ = box;
  account_grid_ = grid;
  const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
  // Wide: the grid of the account box; narrow: one control per row.
  const auto place = [&](QWidget* widget, int row, int column, int column_span, Qt::Alignment align,
                         int narrow_row) {
    placements_.push_back({widget, row, column, column_span, align, narrow_row});
  };
  const auto label = [&](const QString& text, int row, int narrow_row) {
    place(new QLabel(text, box), row, 0, 1, left, narrow_row);
  };

  label(QStringLiteral("Benutzername / E-Mail:"), 0, 0);
  user_ = explain(new QLineEdit(box),
                  QStringLiteral("Die E-Mail-Adresse des persönlichen meineFähre-Kontos. Dieses "
                                 "Konto wird ausschließlich zum Lesen eigener Online-Buchungen "
                                 "und der dazugehörigen Fahrpläne verwendet."));
  place(user_, 0, 1, 1, {}, 1);

  label(QStringLiteral("Kennwort:"), 1, 2);
  password_ = explain(
      new QLineEdit(box),
      QStringLiteral("Das bekannte Kennwort wird aus dem %1 geladen und als Sternchen dargestellt. "
                     "Mit Kennwort anzeigen kann es vorübergehend sichtbar gemacht werden. Es wird "
                     "nie in der Projektkonfiguration gespeichert.")
          .arg(store()));
  password_->setEchoMode(QLineEdit::Password);
  place(password_, 1, 1, 1, {}, 3);
  connect(password_, &QLineEdit::textEdited, this, [this] { password_edited_ = true; });

  label(QStringLiteral("Vergangene Fahrten anzeigen (Tage):"), 2, 5);
  days_ = explain(new DaysSpinBox(box),
                  QStringLiteral("Legt fest, wie viele bereits vergangene gebuchte Fahrten lokal "
                                 "noch dargestellt werden. Ältere Datensätze bleiben in der "
                                 "Datenbank, erscheinen aber nicht in der normalen Ansicht."));
  days_->setRange(0, MAX_BOOKING_HISTORY_DAYS);
  days_->setValue(window_.configuration().booking_history_days);
  days_->setMinimumWidth(days_->fontMetrics().horizontalAdvance(QString(10, '0')) + 30);
  place(days_, 2, 1, 1, Qt::AlignLeft, 6);

  show_password_ = explain(
      new QCheckBox(QStringLiteral("Kennwort anzeigen"), box),
      QStringLiteral("Entfernt die Sternchen nur in diesem Eingabefeld, bis die Option wieder "
                     "ausgeschaltet wird. Das Kennwort wird nicht in Meldungen oder Protokolle "
                     "geschrieben."));
  connect(show_password_, &QCheckBox::toggled, this, [this](bool on) {
    password_->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
  });
  place(show_password_, 1, 2, 1, left, 4);

  auto* test = explain(
      new QPushButton(QStringLiteral("Persönliches Konto nur testen"), box),
      QStringLiteral("Meldet sich mit dem persönlichen Konto an und liest ausschließlich die "
                     "online angezeigte Buchungsliste zur Rechteprüfung. Es wird kein Fahrplan "
                     "gesucht und keine Buchung angelegt, geändert oder storniert."));
  connect(test, &QPushButton::clicked, this, &SettingsPage::test_booking_account);
  place(test, 0, 3, 1, {}, 7);
  auto* reload = explain(
      new QPushButton(QStringLiteral("Aus dem %1 neu laden").arg(store()), box),
      QStringLiteral("Liest Benutzername und Kennwort erneut aus dem zugeordneten %1. Da dort "
                     "bereits ein passender Eintrag vorhanden ist, werden Browser-Kennwortspeicher "
                     "nicht zusätzlich durchsucht.")
          .arg(QString::fromUtf8(platform_words().credential_entry)));
  connect(reload, &QPushButton::clicked, this, &SettingsPage::reload_credential);
  place(reload, 1, 3, 1, {}, 8);

  credential_status_ = new QLabel(box);
  credential_status_->setObjectName(QStringLiteral("credential_status"));
  credential_status_->setWordWrap(true);
  place(credential_status_, 2, 2, 2, left, 9);

  for (QWidget* field : {static_cast<QWidget*>(user_), static_cast<QWidget*>(password_),
                         static_cast<QWidget*>(days_)}) {
    field->installEventFilter(this);
  }
  arrange_account(false);
  wide_min_width_ = box->minimumSizeHint().width();
  // The box folds itself below its wide minimum instead of widening the page.
  box->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  box->installEventFilter(this);
  layout->addWidget(box);
}

void SettingsPage::arrange_account(bool narrow) {
  for (const Placement& p : placements_) account_grid_->removeWidget(p.widget);
  for (const Placement& p : placements_) {
    // A wrapping label takes its whole cell; aligned it would keep the width
    // of its hint and be cut off.
    const auto* text = qobject_cast<const QLabel*>(p.widget);
    const bool wraps = text != nullptr && text->wordWrap();
    if (narrow) {
      account_grid_->addWidget(
          p.widget, p.narrow_row, 0, 1, 4,
          p.align & Qt::AlignHorizontal_Mask && !wraps ? Qt::AlignLeft : Qt::Alignment());
    } else {
      account_grid_->addWidget(p.widget, p.row, p.column, 1, p.column_span,
                               wraps ? Qt::AlignVCenter : p.align);
    }
  }
  account_grid_->setColumnStretch(1, narrow ? 0 : 1);
  account_grid_->setColumnStretch(0, narrow ? 1 : 0);
  narrow_ = narrow;
}

bool SettingsPage::fill_credential_fields() {
  const auto [username, password] =
      credential_values(window_.configuration().booking_credential_target);
  user_->setText(q(username));
  password_->setText(
      QString::fromUtf8(password.view().data(), static_cast<qsizetype>(password.view().size())));
  password_edited_ = false;
  return !password.empty();
}

void SettingsPage::load_credential_fields() {
  // An unreadable store at start leaves the fields empty; reloading reports it.
  bool found = false;
  try {
    found = fill_credential_fields();
  } catch (const std::exception&) {
    user_->clear();
    password_->clear();
  }
  credential_status_->setText(found ? loaded_text() : missing_text());
}

bool SettingsPage::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (watched == expert_label_ && type == QEvent::MouseButtonRelease) {
    expert_->click();
    return true;
  }
  if (watched == account_box_ && type == QEvent::Resize) {
    const bool narrow = account_box_->width() < wide_min_width_;
    if (narrow != narrow_) arrange_account(narrow);
    return false;
  }
  if (type == QEvent::KeyRelease || type == QEvent::FocusOut) {
    if (watched == user_ || watched == password_ || watched == days_) schedule_settings_save();
  } else if (type == QEvent::KeyPress && watched == days_) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) schedule_settings_save();
  }
  return QWidget::eventFilter(watched, event);
}

void SettingsPage::schedule_settings_save() { save_timer_.start(); }

bool SettingsPage::save_settings() {
  save_timer_.stop();
  try {
    const AccountConfig& config = window_.configuration();
    const int days = whole_days(days_->text());
    const Secret password = password_edited_ ? Secret(password_->text().toStdString()) : Secret();
    const AccountConfig saved =
        save_account_settings(credential_username(config.schedule_credential_target), Secret(),
                              user_->text().trimmed().toStdString(), password, days,
                              config.watch_interval_minutes, expert_->isChecked(), config);
    window_.replace_configuration(saved);
    password_edited_ = false;
    credential_status_->setText(
        QStringLiteral("%1 gespeichert und geladen.").arg(capitalised(in_store())));
    window_.refresh_bookings();
    window_.refresh_role_ui();
    window_.set_status(QStringLiteral("Einstellungen wurden automatisch gespeichert."));
    return true;
  } catch (const std::exception& e) {
    window_.show_error(QStringLiteral("Kojenwacht"), what(e));
    return false;
  }
}

void SettingsPage::expert_toggled(bool on) {
  if (!save_settings()) {
    // What is shown stays what is stored.
    const QSignalBlocker block(expert_);
    expert_->setChecked(!on);
    return;
  }
  try {
    window_.set_expert_mode(on);
    window_.refresh_tasks();
  } catch (const std::exception& e) {
    window_.show_error(QStringLiteral("Kojenwacht"), what(e));
  }
}

void SettingsPage::apply_operating_mode(bool expert) {
  maintenance_->setVisible(expert);
  const QSignalBlocker block(expert_);
  expert_->setChecked(expert);
}

void SettingsPage::reload_credential() {
  try {
    const bool found = fill_credential_fields() && !user_->text().isEmpty();
    credential_status_->setText(found ? loaded_text() : missing_text());
  } catch (const std::exception& e) {
    credential_status_->setText(
        QStringLiteral("Das Kennwort konnte nicht aus dem %1 geladen werden.").arg(store()));
    window_.show_error(QStringLiteral("Kojenwacht"), what(e));
    return;
  }
  if (slot_) update_account_panel(slot_);
}

void SettingsPage::test_booking_account() {
  const std::string target = window_.configuration().booking_credential_target;
  window_.worker(
      QStringLiteral("Das persönliche Konto wird ausschließlich lesend getestet ..."),
      [target]() -> std::any {
        GatewayClient client(AccountRole::BOOKING_READONLY, target);
        return client.fetch_bookings_readonly();
      },
      [this](std::any result) {
        const auto journeys =
            parse_online_booking_payload(std::any_cast<nlohmann::ordered_json>(result));
        std::set<std::string> bookings;
        for (const auto& journey : journeys) bookings.insert(journey.booking_number);
        window_.show_info(
            QStringLiteral("Persönliches Konto erfolgreich"),
            QStringLiteral("Anmeldung und Leserecht funktionieren. Probeweise erkannt: %1 "
                           "Buchungen mit %2 einzelnen Fahrten. Es wurde nichts gespeichert, "
                           "gesucht, gebucht, geändert oder storniert.")
                .arg(bookings.size())
                .arg(journeys.size()));
      });
}

void SettingsPage::backup_database() {
  try {
    const auto path = faehre::backup_database(paths::RESERVATION_DB_PATH(), "reservierer");
    window_.show_info(QStringLiteral("Datenbanksicherung"),
                      QStringLiteral("Die Buchungsdatenbank wurde gesichert:\n%1\n\nKennwörter "
                                     "sind nicht enthalten.")
                          .arg(q(path.string())));
  } catch (const std::exception& e) {
    window_.show_error(QStringLiteral("Kojenwacht"), what(e));
  }
}

void SettingsPage::check_database() {
  IntegrityResult result;
  // An exception must not cross the event loop, so a failed check is shown here.
  try {
    result = database_integrity(paths::RESERVATION_DB_PATH());
  } catch (const std::exception& e) {
    window_.show_error(QStringLiteral("Kojenwacht"), what(e));
    return;
  }
  QStringList messages;
  for (const std::string& message : result.integrity) messages << q(message);
  window_.show_info(
      QStringLiteral("Datenbankprüfung"),
      QStringList{result.ok ? QStringLiteral("Ergebnis: fehlerfrei")
                            : QStringLiteral("Ergebnis: Fehler gefunden"),
                  QStringLiteral("Journalmodus: %1").arg(q(result.journal_mode)),
                  QStringLiteral("Integrität: %1").arg(messages.join(", ")),
                  QStringLiteral("Fremdschlüsselfehler: %1").arg(result.foreign_key_errors.size())}
          .join('\n'));
}

void SettingsPage::restore_database() {
  try {
    const std::filesystem::path folder = paths::DB_BACKUP_DIR();
    std::filesystem::create_directories(folder);
    const QString chosen =
        choose_file(this, QStringLiteral("Reservierer-Sicherung auswählen"), q(folder.string()),
                    QStringLiteral("SQLite-Datenbank (*.sqlite3)"));
    if (chosen.isEmpty()) return;
    const std::filesystem::path source = chosen.toStdString();
    require_reservation_backup(source);
    const auto answer = QMessageBox::question(
        this, QStringLiteral("Buchungsdatenbank wiederherstellen"),
        QStringLiteral("Der aktuelle Stand wird vorher automatisch gesichert und danach durch die "
                       "gewählte Reservierer-Sicherung ersetzt. Fortfahren?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    const auto safety = faehre::restore_database(source, paths::RESERVATION_DB_PATH());
    window_.refresh_all();
    window_.show_info(QStringLiteral("Wiederherstellung"),
                      QStringLiteral("Wiederhergestellt. Der vorherige Stand liegt unter:\n%1")
                          .arg(q(safety.string())));
  } catch (const std::exception& e) {
    window_.show_error(QStringLiteral("Kojenwacht"), what(e));
  }
}

void SettingsPage::update_account_panel(QWidget* slot) {
  if (slot == nullptr) return;
  slot_ = slot;
  const AccountConfig& config = window_.configuration();
  bool complete = false;
  try {
    const auto [username, password] = credential_values(config.booking_credential_target);
    complete = !username.empty() && !password.empty();
  } catch (const std::exception&) {
    complete = false;
  }
  if (complete) {
    if (panel_ != nullptr) panel_->hide();
    slot->hide();
    return;
  }
  if (panel_ == nullptr) {
    if (slot->layout() == nullptr) {
      auto* slot_layout = new QVBoxLayout(slot);
      slot_layout->setContentsMargins(0, 0, 0, 8);
    }
    panel_ = new AccountSetupPanel(
        {[this](const CredentialCandidate& candidate) { take_over(candidate); },
         [this] { open_account_settings(); }},
        slot);
    slot->layout()->addWidget(panel_);
  }
  std::vector<CredentialCandidate> candidates;
  try {
    candidates = booking_credential_candidates(config);
  } catch (const std::exception&) {
    // Without a readable store there is nothing to offer; typing in still works.
  }
  panel_->show_candidates(candidates);
  panel_->show();
  slot->show();
}

void SettingsPage::take_over(const CredentialCandidate& candidate) {
  try {
    const std::string username =
        import_booking_credential(candidate.target, window_.configuration());
    reload_credential();
    window_.set_status(QStringLiteral("Die vorhandenen Kontodaten aus dem %1 für %2 wurden "
                                      "übernommen. Sie können jetzt die Online-Buchungen lesen.")
                           .arg(store(), q(username)));
  } catch (const std::exception& e) {
    window_.set_last_error(what(e));
    window_.set_status(
        QStringLiteral("Kontodaten konnten nicht übernommen werden: %1").arg(what(e)));
  }
}

void SettingsPage::open_account_settings() {
  window_.select_page(PageId::settings);
  user_->setFocus(Qt::OtherFocusReason);
  window_.set_status(
      QStringLiteral("Bitte tragen Sie zuerst E-Mail-Adresse und Kennwort des "
                     "persönlichen meineFähre-Kontos ein."));
}

}  // namespace faehre::ui
