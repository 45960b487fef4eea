/*
 * Builds a sample window from top to bottom: a heading band, a row with a search field and two
 * buttons, and a table filled with made-up sailings. The order of the steps matters. The table
 * gets its columns and its place in the layout before the TableManager is made, because the
 * manager needs a TableModel and puts its toolbar in front of the table. The help and wrapping
 * functions come last and receive the finished window.
 */
#include "desktop/toolkit/demo_window.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "desktop/toolkit/context_help.h"
#include "desktop/toolkit/error_dialog.h"
#include "desktop/toolkit/table_columns.h"
#include "desktop/toolkit/table_manager.h"
#include "desktop/toolkit/table_model.h"
#include "desktop/toolkit/tooltips.h"
#include "desktop/toolkit/window_style.h"

namespace faehre::ui {

// The window has no parent. Its layout makes the table a child of the window, and the manager is a
// child of the table, so deleting the window also deletes the other two pointers in the result.
DemoWindow build_demo_window(const std::filesystem::path& layout_file, int rows) {
  DemoWindow demo;
  demo.window = new QWidget;
  demo.window->setObjectName(QStringLiteral("demo_window"));
  demo.window->setWindowTitle(QStringLiteral("Kojenwacht – Werkzeugkasten"));
  demo.window->setWindowIcon(QIcon(QPixmap::fromImage(create_icon())));
  auto* layout = new QVBoxLayout(demo.window);

  auto* band = new QFrame;
  band->setProperty("faehreStyle", "Header.TFrame");
  auto* band_layout = new QVBoxLayout(band);
  auto* title = new QLabel(QStringLiteral("Kojenwacht – Fahrten"));
  title->setProperty("faehreStyle", "Title.TLabel");
  band_layout->addWidget(title);
  auto* note = new QLabel(QStringLiteral(
      "Fahrten der gewählten Verbindung. Ein Klick auf eine Spaltenüberschrift sortiert; F1 "
      "erklärt, was unter dem Mauszeiger liegt."));
  note->setProperty("faehreStyle", "Header.TLabel");
  note->setWordWrap(true);
  band_layout->addWidget(note);
  layout->addWidget(band);

  auto* actions = new QHBoxLayout;
  auto* search = new QLineEdit;
  search->setObjectName(QStringLiteral("search"));
  search->setPlaceholderText(QStringLiteral("Schiff suchen"));
  auto* error = explain(new QPushButton(QStringLiteral("Fehler zeigen")),
                        QStringLiteral("Zeigt ein Fehlerfenster mit einer langen Meldung."));
  error->setObjectName(QStringLiteral("show_error"));
  auto* question = new QPushButton(QStringLiteral("Frage stellen"));
  question->setObjectName(QStringLiteral("ask"));
  actions->addWidget(search, 1);
  actions->addWidget(error);
  actions->addWidget(question);
  layout->addLayout(actions);

  demo.table = new QTreeView;
  demo.table->setObjectName(QStringLiteral("sailings"));
  demo.table->setRootIsDecorated(false);
  layout->addWidget(demo.table, 1);
  // This call creates the TableModel that the TableManager constructor demands; without it the
  // constructor throws std::invalid_argument.
  TableModel* model = set_table_columns(demo.table, {{"date", "Datum", 100},
                                                     {"dep", "Abfahrt", 80},
                                                     {"ship", "Schiff", 120},
                                                     {"status", "Status / Kfz", 200},
                                                     {"format", "Format", 60},
                                                     {"free", "Freie Plätze", 80}});
  static const char* const TAGS[] = {"OK", "DEP30", "WANTED", "DEP", "CURRENT", "ERROR"};
  static const char* const SHIPS[] = {"Uthlande", "Schleswig-Holstein", "Nordfriesland", "Amrum",
                                      "Rungholt"};
  static const char* const STATES[] = {"Kfz buchbar", "ausgebucht",       "gewünscht",
                                       "abgefahren",  "aktuelle Auswahl", "Fehler beim Lesen"};
  static const char* const FORMATS[] = {"JSON", "CSV", "XML"};
  std::vector<TableRow> content;
  for (int i = 0; i < rows; ++i) {
    // Eight rows share a day: rows 0 to 7 give 02, row 8 gives 03.
    const int day = 2 + i / 8;
    TableRow row;
    // The values come from the row number alone, so two runs show the same table. Row 3 departs at
    // 6 + 21 % 14 = 13 hours and 45 minutes, "13:45". Every fourth row has "n/a" for the free
    // places, which gives the numeric column a text to sort as well.
    row.values = {
        QStringLiteral("Mo., %1.06.2025").arg(day, 2, 10, QLatin1Char('0')),
        QStringLiteral("%1:%2").arg(6 + (i * 7) % 14).arg((i * 15) % 60, 2, 10, QLatin1Char('0')),
        QString::fromUtf8(SHIPS[i % 5]),
        QString::fromUtf8(STATES[i % 6]),
        QString::fromLatin1(FORMATS[i % 3]),
        i % 4 == 3 ? QStringLiteral("n/a") : QString::number((i * 37) % 120)};
    // Uses the same index as STATES, so a tag and its status text stay paired: row 1 is "DEP30"
    // with "ausgebucht".
    row.tag = QString::fromLatin1(TAGS[i % 6]);
    content.push_back(std::move(row));
  }
  model->set_rows(std::move(content));
  configure_status_tags(demo.table);

  TableOptions options;
  options.table_id = QStringLiteral("demo");
  options.layout_path = layout_file;
  // These ids must match the column ids given above; the manager aligns such columns to the right
  // and sorts them as numbers.
  options.numeric_columns = {QStringLiteral("dep"), QStringLiteral("free")};
  options.show_width_button = true;
  demo.manager = new TableManager(demo.window, demo.table, options);

  QWidget* window = demo.window;
  // The window is the context object, so the connection ends with it and the captured pointer is
  // not used afterwards.
  QObject::connect(error, &QPushButton::clicked, window, [window] {
    // The 120 extra lines make the text higher than an ordinary screen, so the dialog has to take
    // its scrolling path.
    QString message = QStringLiteral(
        "Die Verbindung zum Buchungssystem ist fehlgeschlagen: Zeitüberschreitung nach 30 "
        "Sekunden.\n");
    for (int line = 1; line <= 120; ++line)
      message += QStringLiteral("\nZeile %1 des Fehlerberichts").arg(line);
    show_copyable_error(QStringLiteral("Fehler"), message, window);
  });
  QObject::connect(question, &QPushButton::clicked, window, [window] {
    // The answer is not used; the question only shows how the dialog looks.
    QMessageBox::question(window, QStringLiteral("Frage"),
                          QStringLiteral("Sollen die gewählten Fahrten gelöscht werden?"));
  });
  ensure_control_tooltips(window);
  enable_pointer_f1_help(window);
  enable_responsive_wrapping(window);
  return demo;
}

}  // namespace faehre::ui
