// Renders a demo table window, a tooltip and the error window to PNG files in
// the build folder, for a person to look at.
#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtTest>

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
    QTemporaryDir dir;

    QWidget window;
    window.setWindowIcon(QIcon(QPixmap::fromImage(create_icon())));
    window.setGeometry(50, 50, 760, 360);
    auto* layout = new QVBoxLayout(&window);
    auto* band = new QFrame;
    band->setProperty("faehreStyle", "Header.TFrame");
    auto* band_layout = new QVBoxLayout(band);
    auto* title = new QLabel("Kojenwacht – Fahrten");
    title->setProperty("faehreStyle", "Title.TLabel");
    band_layout->addWidget(title);
    layout->addWidget(band);
    auto* tree = new QTreeWidget;
    layout->addWidget(tree);
    set_table_columns(tree, {{"date", "Datum", 100},
                             {"dep", "Abfahrt", 80},
                             {"ship", "Schiff", 120},
                             {"status", "Status / Kfz", 200}});
    const char* rows[][5] = {
        {"OK", "Mo., 02.06.2025", "9:30", "Uthlande", "Kfz buchbar"},
        {"DEP30", "Mo., 02.06.2025", "11:45", "Schleswig-Holstein", "ausgebucht"},
        {"WANTED", "Di., 03.06.2025", "7:15", "Nordfriesland", "gewünscht"},
        {"DEP", "Di., 03.06.2025", "6:00", "Uthlande", "abgefahren"},
        {"CURRENT", "Mi., 04.06.2025", "13:00", "Amrum", "aktuelle Auswahl"},
        {"ERROR", "Mi., 04.06.2025", "15:30", "Rungholt", "Fehler beim Lesen"}};
    for (const auto& row : rows) {
      auto* item = new QTreeWidgetItem(tree, QStringList{"", row[1], row[2], row[3], row[4]});
      set_row_tag(item, row[0]);
    }
    configure_status_tags(tree);
    TableOptions options;
    options.table_id = "demo";
    options.layout_path = (dir.path() + "/table_layout.json").toStdString();
    options.numeric_columns = {"dep"};
    auto* manager = new TableManager(&window, tree, options);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(manager->column_width("status") > 200);

    Tooltip* tip = Tooltip::of(manager->button("export"));
    tip->show_now(false);
    QVERIFY(tip->bubble() != nullptr);
    QImage image = window.grab().toImage();
    {
      QPainter painter(&image);
      painter.drawPixmap(tip->bubble()->pos() - window.mapToGlobal(QPoint(0, 0)),
                         tip->bubble()->grab());
    }
    QVERIFY(image.save(out.filePath("table_window.png")));
    QVERIFY(create_icon().scaled(128, 128).save(out.filePath("icon.png")));

    bool saved = false;
    QTimer::singleShot(0, [&] {
      QWidget* dialog = QApplication::activeModalWidget();
      if (dialog == nullptr) return;
      saved = dialog->grab().save(out.filePath("error_window.png"));
      dialog->close();
    });
    show_copyable_error("Fehler",
                        "Die Verbindung zum Buchungssystem ist fehlgeschlagen: "
                        "Zeitüberschreitung nach 30 Sekunden.",
                        &window);
    QVERIFY(saved);
  }
};

QTEST_MAIN(DemoRender)
#include "demo_render_qtest.moc"
