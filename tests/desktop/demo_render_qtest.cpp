// Renders a demo table window, a tooltip and the error window to PNG files in
// the build folder, for a person to look at.
#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <QVBoxLayout>
#include <QtTest>
#include <memory>

#include "desktop/toolkit/demo_window.h"
#include "desktop/toolkit/error_dialog.h"
#include "desktop/toolkit/table_columns.h"
#include "desktop/toolkit/table_manager.h"
#include "desktop/toolkit/tooltips.h"
#include "desktop/toolkit/window_style.h"

using namespace faehre::ui;

class DemoRender : public QObject {
  Q_OBJECT

 private slots:
  void render_demo_window() {
    configure_windows_style();
    QVERIFY(QDir().mkpath(KOJENWACHT_RENDER_DIR));
    const QDir out(KOJENWACHT_RENDER_DIR);
    // Fresh for each run, so no layout saved earlier can change the picture. Declared before
    // owner, it is removed after the window is gone.
    QTemporaryDir dir;

    DemoWindow demo = build_demo_window((dir.path() + "/table_layout.json").toStdString());
    // Deletes the window even when a failed QVERIFY returns early.
    std::unique_ptr<QWidget> owner(demo.window);
    QWidget& window = *demo.window;
    window.setGeometry(50, 50, 760, 360);
    TableManager* manager = demo.manager;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Widths optimised: the shown columns fill the visible width of the table.
    auto right_edge = [&] {
      int edge = 0;
      for (const QString& id : manager->displayed_columns()) edge += manager->column_width(id);
      return edge;
    };
    const int visible = demo.table->viewport()->width();
    // The widths may settle only once events have run, so this polls. With 740 visible pixels a
    // sum from 731 to 740 passes.
    QTRY_VERIFY2(right_edge() > visible - 10 && right_edge() <= visible,
                 qPrintable(QString("%1 of %2").arg(right_edge()).arg(visible)));

    Tooltip* tip = Tooltip::of(manager->button("export"));
    tip->show_now(false);
    QVERIFY(tip->bubble() != nullptr);
    // The bubble is a window of its own and missing from this grab, so it is painted in at its
    // screen position less that of the window.
    QImage image = window.grab().toImage();
    {
      // Scoped so that painting has ended before the image is saved.
      QPainter painter(&image);
      painter.drawPixmap(tip->bubble()->pos() - window.mapToGlobal(QPoint(0, 0)),
                         tip->bubble()->grab());
    }
    QVERIFY(image.save(out.filePath("table_window.png")));
    QVERIFY(create_icon().scaled(128, 128).save(out.filePath("icon.png")));

    bool saved = false;
    // Queued first because show_copyable_error blocks until its window closes; the timer then
    // fires inside that window's event loop.
    QTimer::singleShot(0, [&] {
      QWidget* dialog = QApplication::activeModalWidget();
      if (dialog == nullptr) return;
      saved = dialog->grab().save(out.filePath("error_window.png"));
      // Closed whether or not saving worked, or the call below would not return.
      dialog->close();
    });
    show_copyable_error("Fehler",
                        "Die Verbindung zum Buchungssystem ist fehlgeschlagen: "
                        "Zeitüberschreitung nach 30 Sekunden.",
                        &window);
    // Still false if no modal window was found or the file could not be written.
    QVERIFY(saved);
  }
};

QTEST_MAIN(DemoRender)
#include "demo_render_qtest.moc"
