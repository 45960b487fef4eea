#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>
#include <memory>

#include "core/account_credentials.h"
#include "core/config.h"
#include "core/credentials.h"
#include "core/database.h"
#include "core/maintenance.h"
#include "core/migrations.h"
#include "core/paths.h"
#include "desktop/app/settings/account_setup_panel.h"
#include "desktop/app/settings/settings_page.h"
#include "tests/desktop/pages/page_sandbox.h"
#include "tests/desktop/support/fake_window.h"
#include "tests/support/simulated_gateway.h"

using namespace faehre;
using namespace faehre::ui;
using faehre::testing::answer_question;
using faehre::ui::testing::FakeWindow;
namespace fs = std::filesystem;

namespace {

// init() stores this account before each run; tests that need an empty store delete it first.
constexpr const char* STORED_USER = "anna@example.org";
constexpr const char* STORED_PASSWORD = "Alt-Kennwort-7";

// Reads the store itself, not the page's fields. The password is copied into a string because the
// view would not outlive the local it points into.
std::pair<std::string, std::string> stored_account() {
  const auto [user, password] = credential_values(DEFAULT_BOOKING_CREDENTIAL_TARGET);
  return {user, std::string(password.view())};
}

// COUNT(*) yields a row even for an empty table, so there is a value to take.
std::int64_t watch_rows() {
  return with_connection(paths::RESERVATION_DB_PATH(), [](sqlite::Connection& db) {
    return sqlite::value_integer(
        db.query_value("SELECT COUNT(*) FROM availability_watches").value());
  });
}

// Rows differ only in their departure time, which is enough here as the tests just count them.
void add_watch_row(const std::string& time = "07:30") {
  with_connection(paths::RESERVATION_DB_PATH(), [&](sqlite::Connection& db) {
    db.execute(
        "INSERT INTO availability_watches (installation_id, travel_date, origin, destination, "
        "departure_time, interval_minutes, created_at, updated_at) VALUES "
        "('00000000-0000-4000-8000-000000000000', '2030-01-01', 'DEDAG', 'DEWYK', ?1, 60, "
        "'x', 'x')",
        time);
  });
}

// The restore's file choice: answers with path and keeps what was asked.
void choose_file(SettingsPage& page, const fs::path& path, QStringList* asked) {
  // The lambda keeps the bare pointer, so the list must live until the last restore_database()
  // call on this page. Each call appends three entries: title, folder, filter.
  page.choose_file = [path, asked](QWidget*, const QString& title, const QString& folder,
                                   const QString& filter) {
    *asked << title << folder << filter;
    return QString::fromStdString(path.string());
  };
}

}  // namespace

// The page refers to *window_, and both use files in the sandbox. Teardown therefore runs page,
// window, sandbox; the page goes first because it is a local of the test.
class SettingsPageTest : public QObject {
  Q_OBJECT

  std::unique_ptr<faehre::testing::PageSandbox> box_;
  std::unique_ptr<FakeWindow> window_;

  // Call it once the store and the configuration are as the test wants them, because later changes
  // reach the fields only through a reload. The page is shown so that it can take focus and typed
  // keys.
  std::unique_ptr<SettingsPage> page() {
    auto page = std::make_unique<SettingsPage>(*window_);
    page->resize(1000, 700);
    page->show();
    return page;
  }

  // Every outcome of one save: a success refreshes the bookings, a failure reports.
  int outcomes() const { return window_->refresh_bookings_calls + int(window_->errors.size()); }

  // Searches each place where a password could turn up as plain text: the status line, all errors,
  // all infos and the configuration file. The credential store is left out, as the password
  // belongs there.
  bool secret_leaked(const char* password) const {
    const QString secret = QString::fromUtf8(password);
    return window_->status.contains(secret) || window_->errors.join('\n').contains(secret) ||
           window_->infos.join('\n').contains(secret) ||
           faehre::testing::read_text(paths::CONFIG_PATH()).find(password) != std::string::npos;
  }

 private slots:
  // The sandbox starts first, so that the credential is written to its store and load_config()
  // reads its configuration.
  void init() {
    box_ = std::make_unique<faehre::testing::PageSandbox>();
    box_->start();
    write_generic_credential(DEFAULT_BOOKING_CREDENTIAL_TARGET, STORED_USER, STORED_PASSWORD);
    window_ = std::make_unique<FakeWindow>();
    window_->replace_configuration(load_config());
  }
  // Reverse order of init(): the window goes while the sandbox paths still hold, then stop()
  // restores the environment.
  void cleanup() {
    window_.reset();
    box_->stop();
    box_.reset();
  }

  // Qt Test runs the test once per row, with init() and cleanup() around each. The refused rows
  // expect 7, the value that was loaded, because neither "1a" nor 4000 may reach the file. An
  // empty error stands for a successful save.
  void one_save_after_a_burst_data() {
    QTest::addColumn<QString>("days");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("stored_days");
    QTest::newRow("number") << "12"
                            << "" << 12;
    QTest::newRow("letter") << "1a"
                            << "Kojenwacht: Die Zahl der sichtbaren vergangenen Tage muss eine "
                               "ganze Zahl sein."
                            << 7;
    QTest::newRow("too many") << "4000"
                              << "Kojenwacht: Die Zahl der sichtbaren vergangenen Tage muss "
                                 "zwischen 0 und 3650 liegen."
                              << 7;
  }
  // Several quick key presses must end in a single save. For "12" these are Ctrl+A, 1 and 2, yet
  // the outcome count goes from 0 to 1.
  void one_save_after_a_burst() {
    QFETCH(QString, days);
    QFETCH(QString, error);
    QFETCH(int, stored_days);
    // The raw file text is kept, so that even a rewrite with changed formatting would show.
    const std::string credentials_before = faehre::testing::read_text(box_->credential_file());
    auto settings = page();
    QCOMPARE(settings->user_field()->text(), STORED_USER);
    QCOMPARE(settings->credential_status()->text(), "Aus dem Schlüsselbund geladen.");
    QSpinBox* spin = settings->history_days();
    spin->setFocus();
    // Selects the old number, so that the typed text replaces it instead of being added to it.
    QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(spin, days);
    QVERIFY(settings->save_pending());
    QCOMPARE(outcomes(), 0);  // nothing before the pause
    QTRY_COMPARE_WITH_TIMEOUT(outcomes(), 1, 5000);
    QVERIFY(!settings->save_pending());
    QCOMPARE(window_->errors.join('\n'), error);
    // The file and the window's copy are checked separately: a save has to update both, a refusal
    // neither.
    QCOMPARE(load_config().booking_history_days, stored_days);
    QCOMPARE(window_->configuration().booking_history_days, stored_days);
    QCOMPARE(spin->text(), days);  // a refused text stays for correcting
    // Only the days changed: the credential store was not written.
    QCOMPARE(faehre::testing::read_text(box_->credential_file()), credentials_before);
    if (error.isEmpty()) {
      QCOMPARE(window_->status, "Einstellungen wurden automatisch gespeichert.");
      QCOMPARE(settings->credential_status()->text(), "Im Schlüsselbund gespeichert und geladen.");
    }
  }

  // A loaded password belongs to the old user name, so a new name alone is refused and the stored
  // pair stays whole. Once a password is typed, name and password are stored together.
  void a_new_user_name_waits_for_its_password() {
    auto settings = page();
    QLineEdit* user = settings->user_field();
    user->setFocus();
    user->selectAll();
    QTest::keyClicks(user, "bert@example.org");
    QTRY_COMPARE_WITH_TIMEOUT(outcomes(), 1, 5000);
    QCOMPARE(window_->errors.last(),
             "Kojenwacht: Zum geänderten Buchungs-Benutzernamen muss das Kennwort eingegeben "
             "werden.");
    QCOMPARE(stored_account(), (std::pair<std::string, std::string>{STORED_USER, STORED_PASSWORD}));
    // A space typed and removed leaves the same text but counts as an edit, so a second pause runs
    // out and the second refusal follows.
    QTest::keyClick(user, Qt::Key_Space);
    QTest::keyClick(user, Qt::Key_Backspace);
    QTRY_COMPARE_WITH_TIMEOUT(outcomes(), 2, 5000);
    QCOMPARE(window_->errors.size(), 2);  // each pause says it again

    QLineEdit* password = settings->password_field();
    password->setFocus();
    password->selectAll();
    QTest::keyClicks(password, "Neu-Kennwort-9");
    // This flag tells a typed password from a loaded one. A successful save clears it, as checked
    // below.
    QVERIFY(settings->password_edited());
    QTRY_COMPARE_WITH_TIMEOUT(outcomes(), 3, 5000);
    // The third outcome is the first success: two errors plus one refresh.
    QCOMPARE(window_->refresh_bookings_calls, 1);
    QCOMPARE(stored_account(),
             (std::pair<std::string, std::string>{"bert@example.org", "Neu-Kennwort-9"}));
    QVERIFY(!settings->password_edited());
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QVERIFY(!secret_leaked("Neu-Kennwort-9"));
  }

  // Here the input is valid and the writing fails. The window must then keep its old
  // configuration, as otherwise it would work with a value that is not in the file, and the typed
  // 30 stays in the field.
  void an_unwritable_configuration_changes_nothing_and_the_next_event_retries() {
    auto settings = page();
    const AccountConfig before = window_->configuration();
    fs::remove(paths::CONFIG_PATH());
    fs::create_directories(paths::CONFIG_PATH() / "blocked");  // no file can replace it
    QSpinBox* spin = settings->history_days();
    spin->setFocus();
    QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(spin, "30");
    QTRY_COMPARE_WITH_TIMEOUT(outcomes(), 1, 5000);
    QCOMPARE(window_->errors.size(), 1);
    QVERIFY(window_->configuration() == before);
    QCOMPARE(spin->text(), "30");

    // With the obstacle gone, Return alone is enough. No digit changes, so the page must still
    // know that the 30 in the field is unsaved.
    fs::remove_all(paths::CONFIG_PATH());
    QTest::keyClick(spin, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(outcomes(), 2, 5000);
    QCOMPARE(window_->refresh_bookings_calls, 1);
    QCOMPARE(load_config().booking_history_days, 30);
  }

  // Building the page treats a broken store like an empty one and reports no error; only the
  // explicit reload does. That is why the count is exactly one after both.
  void an_unreadable_store_leaves_the_fields_empty_and_reload_reports_it() {
    faehre::testing::write_text(box_->credential_file(), "{ kein JSON");
    auto settings = page();
    QCOMPARE(settings->user_field()->text(), QString());
    QCOMPARE(settings->password_field()->text(), QString());
    QCOMPARE(settings->credential_status()->text(),
             "Kein gespeichertes Kennwort im Schlüsselbund gefunden.");
    settings->reload_credential();
    QCOMPARE(settings->credential_status()->text(),
             "Das Kennwort konnte nicht aus dem Schlüsselbund geladen werden.");
    QCOMPARE(window_->errors.size(), 1);

    fs::remove(box_->credential_file());
    write_generic_credential(DEFAULT_BOOKING_CREDENTIAL_TARGET, STORED_USER, STORED_PASSWORD);
    // The same page recovers once the store is readable again; it need not be rebuilt.
    settings->reload_credential();
    QCOMPARE(settings->user_field()->text(), STORED_USER);
    QCOMPARE(settings->credential_status()->text(), "Aus dem Schlüsselbund geladen.");
    QCOMPARE(settings->password_field()->echoMode(), QLineEdit::Password);
    settings->show_password()->click();
    QCOMPARE(settings->password_field()->echoMode(), QLineEdit::Normal);
    QVERIFY(!settings->save_pending());  // neither reloading nor showing saves
    QVERIFY(!secret_leaked(STORED_PASSWORD));
  }

  // The mode may change only after the save has succeeded. If the save is refused, the check box,
  // the window and the file must all still say normal.
  void the_expert_check_saves_then_switches_the_mode() {
    auto settings = page();
    QVERIFY(settings->maintenance_box()->isHidden());
    // A save that is refused leaves the mode and the check as they were.
    settings->user_field()->setText("neu@example.org");
    settings->expert_check()->click();
    // Checked without waiting, because a click on this box saves at once and not after the typing
    // pause.
    QCOMPARE(window_->errors.size(), 1);
    QVERIFY(!settings->expert_check()->isChecked());
    QVERIFY(!window_->expert_mode());
    QVERIFY(!load_config().expert_mode);

    // With the stored name back, the loaded password fits again and the save goes through.
    settings->user_field()->setText(STORED_USER);
    settings->expert_check()->click();
    QVERIFY(load_config().expert_mode);
    QVERIFY(window_->expert_mode());
    QCOMPARE(window_->refresh_tasks_calls, 1);
    settings->apply_operating_mode(true);
    QVERIFY(!settings->maintenance_box()->isHidden());
  }

  // The truncated row leaves its error text open: the test then asks only for exactly one error,
  // whatever its wording.
  void restore_refuses_what_is_no_reservation_backup_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");
    const QString refused =
        "Kojenwacht: Die ausgewählte Datei ist keine "
        "Reservierer-Datenbanksicherung.";
    QTest::newRow("explorer backup") << "explorer" << refused;
    QTest::newRow("text file") << "text" << refused;
    QTest::newRow("no schema_meta") << "bare" << refused;
    QTest::newRow("truncated") << "truncated"
                               << "";
  }
  // All four files must be turned down before the confirmation question. The question text stays
  // empty, the one watch row is still there and nothing is refreshed.
  void restore_refuses_what_is_no_reservation_backup() {
    QFETCH(QString, kind);
    QFETCH(QString, error);
    initialize_project_databases();
    add_watch_row();
    const fs::path folder = paths::DB_BACKUP_DIR();
    fs::create_directories(folder);
    fs::path chosen = folder / "gewaehlt.sqlite3";
    if (kind == "explorer") {
      // A sound backup, but of the other database, so only its role can give it away. The role is
      // checked first to make sure that this is what the row tests.
      chosen = faehre::backup_database(paths::EXPLORER_DB_PATH(), "explorer", folder);
      QCOMPARE(database_role(chosen), EXPLORER_ROLE);
    } else if (kind == "text") {
      faehre::testing::write_text(chosen, "kein SQLite");
    } else if (kind == "bare") {
      // The connection is a temporary and ends with the statement, before the page opens the file.
      sqlite::Connection(chosen).exec_script("CREATE TABLE t (x)");
    } else {
      // The first 1500 bytes include the whole 100-byte SQLite header, so the file begins like a
      // real database and shows its damage only when more is read.
      const fs::path full = faehre::backup_database(paths::RESERVATION_DB_PATH(), "voll", folder);
      faehre::testing::write_text(chosen, faehre::testing::read_text(full).substr(0, 1500));
    }
    window_->set_expert_mode(true);
    auto settings = page();
    settings->apply_operating_mode(true);
    QString asked;
    QStringList file_asked;
    choose_file(*settings, chosen, &file_asked);
    // A question would be answered "no" here; none may come.
    const auto question = answer_question(QMessageBox::No, &asked);
    settings->restore_database();
    // If no error came, the status line is printed to show what the page did instead.
    QVERIFY2(window_->errors.size() == 1, qPrintable(window_->status));
    if (!error.isEmpty()) QCOMPARE(window_->errors[0], error);
    QCOMPARE(asked, QString());
    QCOMPARE(watch_rows(), 1);
    QCOMPARE(window_->refresh_all_calls, 0);
  }

  // The row counts tell the states apart: the backup holds one watch, the current database two.
  // Afterwards the database must have one row and the safety copy two; a copy made after the
  // replacement would have one.
  void restore_makes_a_safety_copy_first() {
    initialize_project_databases();
    add_watch_row();
    const fs::path saved = faehre::backup_database(paths::RESERVATION_DB_PATH(), "reservierer");
    QCOMPARE(database_role(saved), RESERVATION_ROLE);
    add_watch_row("10:30");
    auto settings = page();
    QString asked;
    // Must exist before restore_database(), which blocks in the question box while the timer in
    // here clicks Yes. It needs a name, as a temporary would stop its timer at once.
    const auto question = answer_question(QMessageBox::Yes, &asked);
    QStringList file_asked;
    choose_file(*settings, saved, &file_asked);
    settings->restore_database();
    QCOMPARE(file_asked, (QStringList{"Reservierer-Sicherung auswählen",
                                      QString::fromStdString(paths::DB_BACKUP_DIR().string()),
                                      "SQLite-Datenbank (*.sqlite3)"}));
    QCOMPARE(window_->errors.join('\n'), QString());
    QCOMPARE(asked,
             "Der aktuelle Stand wird vorher automatisch gesichert und danach durch die "
             "gewählte Reservierer-Sicherung ersetzt. Fortfahren?");
    QCOMPARE(window_->errors, QStringList());
    QCOMPARE(watch_rows(), 1);
    QCOMPARE(window_->refresh_all_calls, 1);
    const QString prefix =
        "Wiederherstellung: Wiederhergestellt. Der vorherige Stand liegt unter:\n";
    QVERIFY(window_->infos.last().startsWith(prefix));
    // Everything after the prefix is taken as the path, so any text added behind it in the message
    // would make the file check fail.
    const fs::path safety = window_->infos.last().mid(prefix.size()).toStdString();
    QVERIFY(fs::exists(safety));
    // The safety copy holds the state before: two rows.
    QCOMPARE(
        with_connection(safety,
                        [](sqlite::Connection& db) {
                          return sqlite::value_integer(
                              db.query_value("SELECT COUNT(*) FROM availability_watches").value());
                        }),
        2);
  }

  void maintenance_reports_backup_check_and_an_uncreatable_folder() {
    initialize_project_databases();
    auto settings = page();
    settings->backup_database();
    QCOMPARE(window_->infos.size(), 1);
    QVERIFY(
        window_->infos[0].startsWith("Datenbanksicherung: Die Buchungsdatenbank wurde "
                                     "gesichert:\n"));
    QVERIFY(window_->infos[0].endsWith("\n\nKennwörter sind nicht enthalten."));
    settings->check_database();
    QCOMPARE(window_->infos[1],
             "Datenbankprüfung: Ergebnis: fehlerfrei\nJournalmodus: delete\n"
             "Integrität: ok\nFremdschlüsselfehler: 0");

    // With a plain file in its place the folder can be neither created nor opened. Backup and
    // restore each report one error, which makes two. No file choice or answer is prepared, so the
    // restore has to fail before it opens a dialog.
    fs::remove_all(paths::DB_BACKUP_DIR());
    faehre::testing::write_text(paths::DB_BACKUP_DIR(), "eine Datei, kein Ordner");
    settings->backup_database();
    settings->restore_database();
    QCOMPARE(window_->errors.size(), 2);
  }

  void the_setup_panel_offers_stored_accounts_data() {
    QTest::addColumn<QStringList>("users");
    QTest::newRow("two") << QStringList{"carl@example.org", "dora@example.org"};
    QTest::newRow("none") << QStringList{};
  }
  // Without a booking account the panel lists accounts found under other names in the store. With
  // none found, entering the data by hand is the only offer.
  void the_setup_panel_offers_stored_accounts() {
    QFETCH(QStringList, users);
    delete_generic_credential(DEFAULT_BOOKING_CREDENTIAL_TARGET);
    for (const QString& user : users) {
      // Stored under other targets than the booking one, so the page's fields stay empty while
      // there is still something to offer.
      write_generic_credential("MeineFaehre-" + user.toStdString(), user.toStdString(),
                               "Geheim-" + user.toStdString());
    }
    window_->replace_configuration(load_config());
    auto settings = page();
    QCOMPARE(settings->user_field()->text(), QString());
    QWidget slot;
    settings->update_account_panel(&slot);
    AccountSetupPanel* panel = settings->account_panel();
    QVERIFY(!panel->isHidden());
    QStringList texts;
    // The order matters: stored accounts first, manual entry last. The clicks on front() and
    // back() below rely on it.
    for (QPushButton* button : panel->buttons()) texts << button->text();
    QStringList expected;
    for (const QString& user : users) expected << user + " aus dem Schlüsselbund übernehmen";
    expected << "Kontodaten selbst eintragen";
    QCOMPARE(texts, expected);
    QCOMPARE(panel->text()->text().contains("enthält bereits passende"), !users.isEmpty());

    // Manual entry only leads to the settings page and gives a hint in the status line.
    if (users.isEmpty()) {
      panel->buttons().back()->click();
      QCOMPARE(window_->selected, (std::vector<PageId>{PageId::settings}));
      QCOMPARE(window_->status,
               "Bitte tragen Sie zuerst E-Mail-Adresse und Kennwort des "
               "persönlichen meineFähre-Kontos ein.");
      return;
    }
    // Taking over an account stores it under the booking target, where stored_account() looks, and
    // fills the fields. The password stays masked and the panel disappears.
    panel->buttons().front()->click();
    QCOMPARE(window_->status,
             "Die vorhandenen Kontodaten aus dem Schlüsselbund für "
             "carl@example.org wurden übernommen. Sie können jetzt die "
             "Online-Buchungen lesen.");
    QCOMPARE(stored_account(),
             (std::pair<std::string, std::string>{"carl@example.org", "Geheim-carl@example.org"}));
    QCOMPARE(settings->user_field()->text(), "carl@example.org");
    QCOMPARE(settings->password_field()->echoMode(), QLineEdit::Password);
    QVERIFY(!settings->show_password()->isChecked());
    QVERIFY(panel->isHidden());
    QVERIFY(!secret_leaked("Geheim-carl@example.org"));
  }

  // The account is deleted between the offer and the click, so the button refers to something that
  // is gone. The failure goes to the status line and to last_error, but not to the list of errors.
  void a_vanished_candidate_is_reported_in_the_status_only() {
    delete_generic_credential(DEFAULT_BOOKING_CREDENTIAL_TARGET);
    write_generic_credential("MeineFaehre-erik", "erik@example.org", "Geheim-erik");
    auto settings = page();
    QWidget slot;
    settings->update_account_panel(&slot);
    delete_generic_credential("MeineFaehre-erik");
    settings->account_panel()->buttons().front()->click();
    QCOMPARE(window_->errors, QStringList());
    QVERIFY(!window_->last_error.isEmpty());
    QCOMPARE(window_->status, "Kontodaten konnten nicht übernommen werden: " + window_->last_error);
  }

  void the_account_test_reads_bookings_only_data() {
    QTest::addColumn<bool>("right_password");
    QTest::newRow("right") << true;
    QTest::newRow("wrong") << false;
  }
  // Runs a real login and reading against the simulated gateway, once with the right password and
  // once with a wrong one. The expected numbers are counted from the scenario, so they follow any
  // change to it.
  void the_account_test_reads_bookings_only() {
    QFETCH(bool, right_password);
    sim::Scenario scenario = faehre::testing::small_scenario();
    const auto& bookings = scenario.accounts.at(0).bookings;
    std::size_t trips = 0;
    // A booking can hold several trips, so the message names two different totals.
    for (const auto& booking : bookings) trips += booking.at("trips").size();
    faehre::testing::SimulatedGateway gateway(scenario);
    // Replaces the account from init() with one meant for the gateway, and must do so before the
    // click, because the test uses the stored data.
    write_generic_credential(DEFAULT_BOOKING_CREDENTIAL_TARGET, faehre::testing::TEST_USER,
                             right_password ? faehre::testing::TEST_PASSWORD : "Falsch-1");
    auto settings = page();
    // Unsaved field contents play no part.
    settings->user_field()->setText("niemand@example.org");
    // The button is found by its label. If the label changed, nothing would be clicked and the
    // check of the job labels would fail.
    for (QPushButton* button : settings->findChildren<QPushButton*>()) {
      if (button->text() == "Persönliches Konto nur testen") button->click();
    }
    QCOMPARE(window_->job_labels,
             QStringList{"Das persönliche Konto wird ausschließlich lesend getestet ..."});
    // Waits for the sum of infos and errors, so that a refused login ends the wait as soon as a
    // successful one.
    QTRY_COMPARE_WITH_TIMEOUT(window_->infos.size() + window_->errors.size(), 1, 30000);
    if (right_password) {
      QCOMPARE(window_->infos[0],
               QString("Persönliches Konto erfolgreich: Anmeldung und Leserecht funktionieren. "
                       "Probeweise erkannt: %1 Buchungen mit %2 einzelnen Fahrten. Es wurde "
                       "nichts gespeichert, gesucht, gebucht, geändert oder storniert.")
                   .arg(bookings.size())
                   .arg(trips));
    } else {
      QCOMPARE(window_->errors.size(), 1);
      QVERIFY(!secret_leaked("Falsch-1"));
    }
    // The name typed into the field was neither used nor saved by the test.
    QCOMPARE(stored_account().first, faehre::testing::TEST_USER);
  }
};

QTEST_MAIN(SettingsPageTest)
#include "settings_page_qtest.moc"
