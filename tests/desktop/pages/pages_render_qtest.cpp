// Both pages as a person sees them, wide and narrow, normal and expert: PNGs
// under the build folder, and the layout rules a picture would show broken.
#include <QDir>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeView>
#include <QtTest>
#include <memory>

#include "core/config.h"
#include "core/credentials.h"
#include "core/database.h"
#include "core/migrations.h"
#include "core/paths.h"
#include "desktop/app/settings/settings_page.h"
#include "desktop/app/tasks/responsive_grid.h"
#include "desktop/app/tasks/tasks_page.h"
#include "desktop/toolkit/context_help.h"
#include "desktop/toolkit/table_manager.h"
#include "desktop/toolkit/window_style.h"
#include "tests/desktop/pages/page_sandbox.h"
#include "tests/desktop/support/fake_window.h"
#include "watch/scheduled_tasks.h"
#include "watch/task_runs.h"

using namespace faehre;
using namespace faehre::ui;
using faehre::ui::testing::FakeWindow;

// All eight rows share one sandbox: box_ lives from initTestCase to cleanupTestCase, so what is
// stored there must suit both pages. The window and the page are built anew for each row.
class PagesRenderTest : public QObject {
  Q_OBJECT

  std::unique_ptr<faehre::testing::PageSandbox> box_;

 private slots:
  void initTestCase() {
    configure_windows_style();
    box_ = std::make_unique<faehre::testing::PageSandbox>();
    box_->start();
    initialize_project_databases();
    write_generic_credential(DEFAULT_BOOKING_CREDENTIAL_TARGET, "anna@example.org", "Kennwort-1");
    // Written straight by SQL, so the tasks page has a watch with a check result to show although
    // no check has run.
    with_connection(paths::RESERVATION_DB_PATH(), [](sqlite::Connection& db) {
      db.execute(
          "INSERT INTO availability_watches (installation_id, travel_date, origin, destination, "
          "departure_time, interval_minutes, created_at, updated_at, last_checked_at, "
          "last_status_code) VALUES ('00000000-0000-4000-8000-000000000000', '2030-07-01', "
          "'DEDAG', 'DEWYK', '10:30', 60, 'x', 'x', '2030-06-30 09:00', 'OVB')");
    });
    finish_task_run(start_task_run(CLIENT_TASK_NAME), false, 2, 0, 1, "Anmeldung abgelehnt");
    install_client_watch_task(60);
    QVERIFY(QDir().mkpath(KOJENWACHT_RENDER_DIR));
  }
  void cleanupTestCase() {
    // The saved environment values are put back by stop(), so dropping the sandbox alone is not
    // enough.
    box_->stop();
    box_.reset();
  }

  // Two pages, two widths and two modes give eight rows. A tag such as "aufgaben-360-experte" is
  // also the name render() gives the picture.
  void render_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("expert");
    for (const char* page : {"aufgaben", "einstellungen"}) {
      for (const int width : {1280, 360}) {
        for (const bool expert : {false, true}) {
          QTest::addRow("%s-%d-%s", page, width, expert ? "experte" : "normal")
              << page << width << expert;
        }
      }
    }
  }
  void render() {
    QFETCH(QString, page);
    QFETCH(int, width);
    QFETCH(bool, expert);
    FakeWindow window;
    window.replace_configuration(load_config());
    // Set before the page is built: render() never calls apply_operating_mode, so the page can
    // learn the mode only from the window.
    window.set_expert_mode(expert);
    std::unique_ptr<QWidget> shown;
    if (page == "aufgaben") {
      auto tasks = std::make_unique<TasksPage>(window);
      tasks->refresh_watches();
      tasks->refresh_tasks();
      // The task list is read in the background. Selecting the first row before that has ended
      // would find no row to select.
      QTRY_VERIFY_WITH_TIMEOUT(!tasks->reading_tasks(), 20000);
      tasks->task_table()->setCurrentIndex(tasks->task_table()->model()->index(0, 1));
      shown = std::move(tasks);
    } else {
      shown = std::make_unique<SettingsPage>(window);
    }
    enable_responsive_wrapping(shown.get());
    shown->resize(width, 900);
    shown->show();
    QVERIFY(QTest::qWaitForWindowExposed(shown.get()));
    // Re-wrapping follows the width after a short pause.
    QTRY_COMPARE_WITH_TIMEOUT(shown->width(), width, 5000);
    // The height is asked for only now, because wrapped text needs more of it at 360 than at 1280.
    // The picture then holds the whole page, and at least 500 px.
    shown->resize(width, std::max(shown->sizeHint().height(), 500));
    QCoreApplication::processEvents();
    // What the tables' delayed width fitting does after a resize, done now.
    for (TableManager* manager : window.managers) manager->optimize_widths(false);

    // Nothing may stick out on the right at this width.
    for (QWidget* child : shown->findChildren<QWidget*>()) {
      // Looks at visible widgets that sit directly in a group box; hidden ones may have a stale
      // geometry.
      if (!child->isVisible() || qobject_cast<QGroupBox*>(child->parentWidget()) == nullptr) {
        continue;
      }
      // Positions are relative to the parent, so they are mapped to the page first. QRect::right()
      // is left plus width minus one: a child at 20 that is 340 wide ends at 359.
      const QRect area(child->mapTo(shown.get(), QPoint(0, 0)), child->size());
      QVERIFY2(area.right() <= width,
               qPrintable(child->objectName() + " " + child->metaObject()->className()));
    }
    if (auto* tasks = qobject_cast<TasksPage*>(shown.get())) {
      // The radio buttons stand in five columns at 1280 and in two at 360.
      QCOMPARE(tasks->radio_grid()->columns(), width >= 1280 ? 5 : 2);
      QCOMPARE(tasks->run_box()->isVisible(), expert);
    } else {
      auto* settings = qobject_cast<SettingsPage*>(shown.get());
      QCOMPARE(settings->maintenance_box()->isVisible(), expert);
    }
    const QString file = QStringLiteral("%1/%2-%3-%4.png")
                             .arg(KOJENWACHT_RENDER_DIR, page)
                             .arg(width)
                             .arg(expert ? "experte" : "normal");
    QVERIFY(shown->grab().save(file));
  }
};

QTEST_MAIN(PagesRenderTest)
#include "pages_render_qtest.moc"
