/*
 * Drives a TasksPage against a recording FakeWindow and a sandbox whose systemctl gives canned
 * answers. Each test prepares its state first, as database rows, installed units or systemctl
 * answers, then builds the page and presses its buttons or calls its refresh methods. Results are
 * read from the table models, from what the window recorded, and from the config, databases and
 * unit files left behind. Task readings end in the background, so the tests wait for
 * reading_tasks() to turn false before they look at rows.
 */
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeView>
#include <QtTest>
#include <chrono>
#include <memory>

#include "core/config.h"
#include "core/database.h"
#include "core/harbors.h"
#include "core/migrations.h"
#include "core/paths.h"
#include "desktop/app/tasks/responsive_grid.h"
#include "desktop/app/tasks/tasks_page.h"
#include "desktop/toolkit/table_columns.h"
#include "desktop/toolkit/table_model.h"
#include "tests/desktop/pages/page_sandbox.h"
#include "tests/desktop/support/fake_window.h"
#include "watch/scheduled_tasks.h"
#include "watch/task_runs.h"

using namespace faehre;
using namespace faehre::ui;
using faehre::testing::answer_question;
using faehre::ui::testing::FakeWindow;

namespace {

// Two blocks parted by an empty line, one for the timer and one for its service, which the page
// must merge into a single table row. The trigger time 10:05:00 comes back as 2025-06-02T10:05:00
// and ExecMainStatus=2 as "systemd-Ergebnis: 2". The next elapse is in microseconds since 1970 and
// means 10:15 CEST, ten minutes after the last trigger.
constexpr const char* SHOWN =
    "Id=TidoraReservierer-Pruefung.timer\nLoadState=loaded\nUnitFileState=enabled\n"
    "LastTriggerUSec=Mon 2025-06-02 10:05:00 CEST\nNextElapseUSecRealtime=1748852100000000\n\n"
    "Id=TidoraReservierer-Pruefung.service\nLoadState=loaded\nUnitFileState=static\n"
    "ExecMainStatus=2\nExecMainExitTimestamp=Mon 2025-06-02 10:05:03 CEST\n";

// Finds a column by its id, so the tests don't depend on column positions. The search starts at
// logical column 1, and the model index only names the row. An unknown id yields a marker text,
// which makes the comparison fail with the column's name in the message.
QString cell(QTreeView* table, int row, const QString& column) {
  auto* model = table_model(table);
  for (int logical = 1; logical <= model->configured_count(); ++logical) {
    if (column_id(table, logical) == column) return model->cell(model->index(row, 0), logical);
  }
  return "<no column " + column + ">";
}

// A future day, so the watch list keeps the row active.
std::string day_ahead(int days) {
  // Flooring to whole days drops the time of day. The day is counted in UTC, so around midnight it
  // can differ from the local date by one; the nine days the tests add leave ample room for that.
  const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  return iso_day(Day{today + std::chrono::days{days}});
}

// Sets up the schema first, so it works on an empty sandbox as well as for the second and later
// rows of a test. The statement doesn't name the active column; the row counts as active through
// the column's default. The row id is read on the inserting connection because SQLite keeps it per
// connection.
std::int64_t insert_watch(const std::string& installation, int days_ahead, const char* time) {
  initialize_database(paths::RESERVATION_DB_PATH());
  return with_connection(paths::RESERVATION_DB_PATH(), [&](sqlite::Connection& db) {
    db.execute(
        "INSERT INTO availability_watches (installation_id, travel_date, origin, destination, "
        "departure_time, interval_minutes, created_at, updated_at, last_checked_at, "
        "last_status_code, last_status) VALUES (?1, ?2, 'DEDAG', 'DEWYK', ?3, 60, 'x', 'x', "
        "'2025-06-01 10:00', 'OVB', '')",
        installation, day_ahead(days_ahead), std::string(time));
    return db.last_insert_rowid();
  });
}

// Counts across all installations, unlike the page's table, which shows the window's own
// installation. The difference lets a test notice a foreign watch being deleted.
std::int64_t active_watches() {
  return with_connection(paths::RESERVATION_DB_PATH(), [](sqlite::Connection& db) {
    return sqlite::value_integer(
        db.query_value("SELECT COUNT(*) FROM availability_watches WHERE active = 1").value());
  });
}

}  // namespace

// Each private slot is a test, and a slot of the same name ending in _data supplies its rows. Qt
// runs init and cleanup around every single row, so no row sees the databases, units or recorded
// messages of the one before.
class TasksPageTest : public QObject {
  Q_OBJECT

  std::unique_ptr<faehre::testing::PageSandbox> box_;
  faehre::testing::PageSandbox& sandbox() { return *box_; }
  // Pages work on this object by reference. They are locals of the test functions and so are gone
  // before cleanup destroys the window.
  std::unique_ptr<FakeWindow> window_;

  // The fixed size keeps the starting layout the same for all tests. The page is not shown yet;
  // tests that check visibility or geometry call show() themselves.
  std::unique_ptr<TasksPage> page() {
    auto page = std::make_unique<TasksPage>(*window_);
    page->resize(1280, 900);
    return page;
  }

 private slots:
  void init() {
    box_ = std::make_unique<faehre::testing::PageSandbox>();
    box_->start();
    window_ = std::make_unique<FakeWindow>();
  }
  // The window goes first because its destructor joins the job threads. No job can then still be
  // running when the sandbox stops.
  void cleanup() {
    window_.reset();
    box_->stop();
    box_.reset();
  }

  // In the first row the tool's own text becomes the status. In the second the tool stays silent
  // and the page must supply its own sentence. In the third the tool exits with 1, so the interval
  // stays at 1440 although 10 was chosen.
  void installing_stores_the_interval_for_the_next_start_data() {
    QTest::addColumn<int>("enable_exit");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("stored");
    QTest::newRow("installed") << 0 << "Created symlink timers.target.wants/x.timer." << 10;
    QTest::newRow("installed quietly")
        << 0
        << "Prüfaufgabe (systemd-Timer) wurde angelegt oder überschrieben; alte Dubletten wurden "
           "entfernt."
        << 10;
    QTest::newRow("refused") << 1 << "Fehler: Access denied" << 1440;
  }
  void installing_stores_the_interval_for_the_next_start() {
    QFETCH(int, enable_exit);
    QFETCH(QString, status);
    QFETCH(int, stored);
    // The expected status doubles as the tool's output, so the quiet row has to be recognised
    // here, or the fake tool would print the sentence that the page is meant to produce.
    const bool quiet = status.startsWith("Prüfaufgabe");
    sandbox().systemctl().answer("enable", enable_exit || quiet ? "" : status.toStdString(),
                                 enable_exit ? "Access denied" : "", enable_exit);
    {
      // The inner scope destroys the page before the configuration is loaded, so what is checked
      // afterwards comes from storage and not from a living page.
      auto tasks = page();
      QVERIFY(tasks->interval_radio(1440)->isChecked());
      tasks->interval_radio(10)->click();
      QCOMPARE(tasks->watch_interval_minutes(), 10);
      tasks->button("Aufgabe anlegen / überschreiben")->click();
      QCOMPARE(window_->status, status);
      // A refused installation changed nothing worth reading again, so it must not ask the window
      // for a refresh.
      QCOMPARE(window_->refresh_tasks_calls, enable_exit ? 0 : 1);
    }
    const AccountConfig config = load_config();
    QCOMPARE(config.watch_interval_minutes, stored);
    // Both passwords were empty, so no credential was written.
    QVERIFY(!std::filesystem::exists(sandbox().credential_file()) ||
            faehre::testing::read_text(sandbox().credential_file()).find("Kojenwacht") ==
                std::string::npos);

    // Plays the next program start with a new window that gets the loaded configuration. That
    // window's own interval is still 1440, so a checked 10 can have come from the configuration
    // alone.
    FakeWindow next;
    next.replace_configuration(config);
    TasksPage restarted(next);
    QVERIFY(restarted.interval_radio(stored)->isChecked());
    QCOMPARE(restarted.watch_interval_minutes(), stored);
  }

  void reading_runs_in_the_background_with_details_only_for_experts() {
    install_client_watch_task(10);
    sandbox().systemctl().answer("show", SHOWN);
    // One successful run goes to the default database and one failed run to the explorer's. The
    // explorer path has to be passed both when starting and when finishing, since the run lives in
    // that file.
    finish_task_run(start_task_run("TidoraReservierer-Pruefung"), true, 4, 1, 0, "4 geprüft");
    const auto failed = start_task_run("TidoraExplorer-Tagesarchiv", paths::EXPLORER_DB_PATH());
    finish_task_run(failed, false, 3, 0, 1, "Archiv fehlgeschlagen", paths::EXPLORER_DB_PATH());
    auto tasks = page();
    tasks->show();

    for (const bool expert : {false, true}) {
      // The fake window only records the mode and does not tell the page, so the page is switched
      // separately.
      window_->set_expert_mode(expert);
      tasks->apply_operating_mode(expert);
      QCOMPARE(tasks->run_box()->isVisible(), expert);
      // Clears the record so that the count of one call below belongs to this pass alone.
      sandbox().systemctl().forget_calls();
      tasks->refresh_tasks();
      QVERIFY(tasks->reading_tasks());
      // Pressed while the first reading is still open. The page must answer with a status text and
      // not start a second reading.
      tasks->button("Aufgaben neu lesen")->click();
      QCOMPARE(window_->status,
               "Die Prüfaufgabe (systemd-Timer) wird bereits im Hintergrund gelesen.");
      // The macro keeps processing events while it waits, which lets the background result reach
      // the page.
      QTRY_VERIFY_WITH_TIMEOUT(!tasks->reading_tasks(), 20000);
      QCOMPARE(window_->status, "1 Kojenwacht-Prüfaufgabe(n) (systemd-Timer) vorhanden.");
      const auto calls = sandbox().systemctl().calls();
      QCOMPARE(calls.size(), 1u);  // the second press asked nothing
      // The last argument carries the requested properties; the trigger time is asked for in
      // expert mode alone.
      QCOMPARE(QString::fromStdString(calls[0].back()).contains("LastTriggerUSec"), expert);

      QTreeView* table = tasks->task_table();
      QCOMPARE(table_model(table)->rowCount(), 1);
      QCOMPARE(cell(table, 0, "name"), CLIENT_TASK_NAME);
      QCOMPARE(cell(table, 0, "state"), "Aktiv");
      QCOMPARE(cell(table, 0, "last"), expert ? "2025-06-02T10:05:00" : "");
      // Making the row current is what fills the detail text read in the next line.
      table->setCurrentIndex(table_model(table)->index(0, 1));
      const QString detail = tasks->detail()->toPlainText();
      QVERIFY(tasks->detail()->isReadOnly());
      QVERIFY2(
          detail.contains(expert ? "Letzter Lauf: 2025-06-02T10:05:00" : "Letzter Lauf: noch nie"),
          qPrintable(detail));
      QVERIFY(detail.contains("Verpassten Lauf nach Einschalten nachholen: Ja"));
      QCOMPARE(detail.contains("systemd-Ergebnis: 2"), expert);
      QCOMPARE(detail.contains("Exakt ausgeführter Befehl: "), expert);
      table->clearSelection();
    }
    QTreeView* runs = tasks->run_table();
    QCOMPARE(table_model(runs)->rowCount(), 2);
    QStringList areas, tags;
    for (int row = 0; row < 2; ++row) {
      areas << cell(runs, row, "area");
      tags << table_model(runs)->index(row, 0).data(ROW_TAG_ROLE).toString();
    }
    // The two runs were started moments apart, so the areas are sorted before comparing instead of
    // relying on their order.
    areas.sort();
    QCOMPARE(areas, (QStringList{"Explorer", "Reservierer"}));
    QCOMPARE(tags.count("ERROR"), 1);
  }

  // The passes run with the tool, without it, and with it again, so the expected error count goes
  // 0, 1, 1 while the table keeps its one row throughout. The third pass shows that a failure
  // doesn't leave the page stuck in the reading state.
  void a_failed_reading_keeps_the_rows_and_can_start_again() {
    install_client_watch_task(10);
    sandbox().systemctl().answer("show", SHOWN);
    auto tasks = page();
    int failures = 0;
    for (const bool tool_found : {true, false, true}) {
      failures += tool_found ? 0 : 1;
      // Without systemctl on PATH the tool cannot even start.
      const std::string path = ::getenv("PATH");
      if (!tool_found) ::setenv("PATH", sandbox().root().c_str(), 1);
      tasks->refresh_tasks();
      // PATH is put back after the reading has ended, because the background reading may look the
      // tool up at any moment until then.
      QTRY_VERIFY_WITH_TIMEOUT(!tasks->reading_tasks(), 20000);
      ::setenv("PATH", path.c_str(), 1);
      QCOMPARE(table_model(tasks->task_table())->rowCount(), 1);
      QCOMPARE(window_->errors.size(), failures);
    }
    QVERIFY2(window_->errors[0].startsWith(
                 "Kojenwacht: systemd-Timer konnte nicht gelesen werden: Programm kann nicht "
                 "gestartet werden: systemctl"),
             qPrintable(window_->errors[0]));
  }

  void the_run_log_shows_the_newest_of_both_databases() {
    // 60 runs a day in each file on five days, the explorer's an hour later:
    // the 500 newest are four whole days and 20 explorer runs of the first.
    for (const auto& [path, hour] :
         {std::pair{paths::RESERVATION_DB_PATH(), 10}, std::pair{paths::EXPLORER_DB_PATH(), 11}}) {
      // This run exists to have the database file and its table created before the direct inserts.
      // It is deleted again below, which leaves exactly 300 rows per file.
      start_task_run("Anlage", path);
      with_connection(path, [hour = hour](sqlite::Connection& db) {
        // Division gives the day and the remainder the minute. For example, i = 299 in the first
        // file becomes 2025-06-05 10:59:00.
        for (int i = 0; i < 300; ++i) {
          db.execute(
              "INSERT INTO task_runs (task_name, started_at, success) VALUES ('Lauf', ?1, 1)",
              QString("2025-06-%1 %2:%3:00")
                  .arg(1 + i / 60, 2, 10, QChar('0'))
                  .arg(hour)
                  .arg(i % 60, 2, 10, QChar('0'))
                  .toStdString());
        }
        db.execute("DELETE FROM task_runs WHERE task_name = 'Anlage'");
      });
    }
    // The mode is set before the page is built, and nothing is refreshed afterwards, so building
    // the page must already fill the log.
    window_->set_expert_mode(true);
    auto tasks = page();
    QTreeView* runs = tasks->run_table();
    QCOMPARE(table_model(runs)->rowCount(), 500);
    QCOMPARE(cell(runs, 0, "started"), "2025-06-05 11:59:00");
    QCOMPARE(cell(runs, 0, "area"), "Explorer");
    QCOMPARE(cell(runs, 60, "area"), "Reservierer");
    QCOMPARE(cell(runs, 60, "started"), "2025-06-05 10:59:00");
    // Four whole days take 4 × 120 = 480 rows. The last 20 are the explorer's minutes 59 down to
    // 40 of the first day, so row 499 is 11:40.
    QCOMPARE(cell(runs, 499, "started"), "2025-06-01 11:40:00");
    // The timestamps have fixed width with the largest unit first, so comparing them as text
    // compares them in time.
    for (int row = 0; row < 499; ++row) {
      QVERIFY(cell(runs, row, "started") >= cell(runs, row + 1, "started"));
    }
  }

  void radios_and_buttons_fold_by_width_data() {
    QTest::addColumn<bool>("radios");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("columns");
    // Each threshold is tried on both sides: radios change at 610 and 920 pixels, buttons at 500
    // and 760.
    for (const auto& [w, c] : {std::pair{609, 2}, {610, 3}, {919, 3}, {920, 5}}) {
      QTest::addRow("radios %d", w) << true << w << c;
    }
    for (const auto& [w, c] : {std::pair{499, 1}, {500, 2}, {759, 2}, {760, 3}}) {
      QTest::addRow("buttons %d", w) << false << w << c;
    }
  }
  void radios_and_buttons_fold_by_width() {
    QFETCH(bool, radios);
    QFETCH(int, width);
    QFETCH(int, columns);
    auto tasks = page();
    ResponsiveGrid* grid = radios ? tasks->radio_grid() : tasks->button_grid();
    QWidget* first = radios ? static_cast<QWidget*>(tasks->interval_radio(1440))
                            : tasks->button("Aufgabe anlegen / überschreiben");
    // The page has to be visible here: Qt delivers a resize at once to a visible widget but puts
    // it off for a hidden one, and the column count is checked straight after the resize.
    tasks->show();
    QWidget* container = first->parentWidget();
    // The container is resized directly because the grid folds by its own width, not by that of
    // the page.
    container->resize(width, container->height());
    QCOMPARE(grid->columns(), columns);
    auto* layout = qobject_cast<QGridLayout*>(container->layout());
    const int count = layout->count();
    for (int i = 0; i < count; ++i) {
      int row = 0, column = 0, row_span = 0, column_span = 0;
      layout->getItemPosition(i, &row, &column, &row_span, &column_span);
      // Items must fill the grid row by row without gaps. With three columns, item 4 sits in row
      // 1, column 1, and 1 × 3 + 1 = 4.
      QCOMPARE(row * columns + column, i);
      QCOMPARE(layout->columnStretch(column), 1);
    }
    // The first column beyond the used ones must have no stretch, or one left from a wider fold
    // would go on taking up space.
    QCOMPARE(layout->columnStretch(columns), 0);
  }

  void the_watch_button_stacks_below_the_table_when_narrow_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("stacked");
    QTest::addRow("360") << 360 << true;
    QTest::addRow("1280") << 1280 << false;
  }
  void the_watch_button_stacks_below_the_table_when_narrow() {
    QFETCH(int, width);
    QFETCH(bool, stacked);
    auto tasks = page();
    tasks->resize(width, 900);
    tasks->show();
    QTreeView* table = tasks->watch_table();
    QPushButton* button = tasks->button("Vormerkung löschen");
    // Both checks map into page coordinates, so they hold even if the button and the table have
    // different parents.
    const auto below = [&] {
      return button->mapTo(tasks.get(), QPoint()).y() >=
             table->mapTo(tasks.get(), QPoint(0, table->height())).y();
    };
    const auto beside = [&] {
      return button->mapTo(tasks.get(), QPoint()).x() >=
             table->mapTo(tasks.get(), QPoint(table->width(), 0)).x();
    };
    // The layout settles through events, hence the waiting. Asking for one position and against
    // the other rules out a button placed diagonally to the table.
    QTRY_VERIFY_WITH_TIMEOUT(stacked ? below() && !beside() : beside() && !below(), 3000);
    // Stacked, the table keeps the row's whole width.
    if (stacked) QVERIFY(table->width() > button->width());
  }

  void deleting_watches_asks_first_data() {
    QTest::addColumn<int>("selected");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("question");
    QTest::addColumn<int>("left");
    QTest::newRow("three, yes") << 3 << true
                                << "Soll die 3 markierten Kojenwachten wirklich gelöscht werden?"
                                << 1;
    QTest::newRow("one, no") << 1 << false
                             << "Soll die markierte Kojenwacht wirklich gelöscht werden?" << 4;
  }
  void deleting_watches_asks_first() {
    QFETCH(int, selected);
    QFETCH(bool, yes);
    QFETCH(QString, question);
    QFETCH(int, left);
    for (const char* time : {"07:30", "10:30", "13:30", "16:30"}) {
      insert_watch(window_->installation_id(), 9, time);
    }
    // A watch of another installation at the same time. It must neither appear among the four rows
    // nor be deleted, hence left + 1 active watches below.
    insert_watch("11111111-2222-4333-8444-555555555555", 9, "07:30");
    auto tasks = page();
    tasks->show();
    tasks->refresh_watches();
    QTreeView* table = tasks->watch_table();
    QCOMPARE(table_model(table)->rowCount(), 4);
    QCOMPARE(cell(table, 0, "time"), "7:30");
    QCOMPARE(cell(table, 0, "route"), QString::fromStdString(route_label("DEDAG", "DEWYK")));
    for (int row = 0; row < selected; ++row) {
      // Each call adds a whole row to the selection, so the earlier rows stay marked.
      table->selectionModel()->select(table_model(table)->index(row, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    QString asked;
    // The answer must be arranged before the click, since the question is asked while click() is
    // still running.
    const auto answerer = answer_question(yes ? QMessageBox::Yes : QMessageBox::No, &asked);
    tasks->button("Vormerkung löschen")->click();
    QCOMPARE(asked, question);
    QCOMPARE(table_model(table)->rowCount(), left);
    QCOMPARE(active_watches(), left + 1);
    if (yes)
      QCOMPARE(window_->status, QString("%1 Vormerkung(en) gelöscht/deaktiviert.").arg(selected));
  }

  // Sends the key straight to the table with nothing marked. A true result shows that the key was
  // handled, and the message shows that it led to the deletion, which stops for want of a marked
  // row and leaves the watch active.
  void the_delete_key_never_reaches_the_table() {
    insert_watch(window_->installation_id(), 9, "07:30");
    auto tasks = page();
    tasks->refresh_watches();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QVERIFY(QApplication::sendEvent(tasks->watch_table(), &press));
    QCOMPARE(window_->infos,
             (QStringList{"Kojenwacht: Bitte mindestens eine Vormerkung markieren."}));
    QCOMPARE(active_watches(), 1);
  }

  void deleting_the_task_asks_and_reads_again() {
    install_client_watch_task(10);
    sandbox().systemctl().answer("show", SHOWN);
    auto tasks = page();
    // Nothing has been read yet, so no task can be marked and the page must stop with a hint.
    tasks->button("Markierte Aufgabe löschen")->click();
    QCOMPARE(window_->infos, (QStringList{"Kojenwacht: Bitte eine Aufgabe markieren."}));
    tasks->refresh_tasks();
    QTRY_VERIFY_WITH_TIMEOUT(!tasks->reading_tasks(), 20000);
    tasks->task_table()->setCurrentIndex(table_model(tasks->task_table())->index(0, 1));
    sandbox().systemctl().answer("disable", "", "", 1);
    QString asked;
    const auto question = answer_question(QMessageBox::Yes, &asked);
    tasks->button("Markierte Aufgabe löschen")->click();
    QCOMPARE(window_->errors.size(), 1);  // the tool's refusal, shown instead of thrown
    QCOMPARE(window_->refresh_tasks_calls, 0);
    sandbox().systemctl().answer("disable", "", "Removed timers.target.wants/x.timer.", 0);
    // "No" has to come first, since "Yes" removes the task. The row is still marked after the
    // refused attempt because the fake window merely counts refresh requests. "No" must not call
    // systemctl at all.
    for (const bool yes : {false, true}) {
      sandbox().systemctl().forget_calls();
      const auto again = answer_question(yes ? QMessageBox::Yes : QMessageBox::No, &asked);
      tasks->button("Markierte Aufgabe löschen")->click();
      QCOMPARE(asked, QString("systemd-Timer „%1“ wirklich löschen?").arg(CLIENT_TASK_NAME));
      QCOMPARE(window_->refresh_tasks_calls, yes ? 1 : 0);
      QCOMPARE(sandbox().systemctl().calls().empty(), !yes);
    }
    QVERIFY(!std::filesystem::exists(sandbox().user_dir() / "config" / "systemd" / "user" /
                                     "TidoraReservierer-Pruefung.timer"));
  }
};

// Supplies main() with an application object. The moc file must be included after it because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TasksPageTest)
#include "tasks_page_qtest.moc"
