/*
 * Drives a table with a TableManager on it through real Qt widgets and checks sorting, column
 * layout, widths, copying, export and the dialogs. Most tests build a Fixture, which puts a
 * QTreeView, its model and the manager into one window and points the manager at a JSON layout
 * file in a temporary directory. The manager already reads and writes that file while it is
 * constructed, so a test that needs stored data writes it before it creates the Fixture. Effects
 * that arrive through the event loop are awaited with QTRY macros, and modal windows are handled
 * by a timer that has to be armed before they open.
 */
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtTest>
#include <functional>
#include <memory>

#include "desktop/toolkit/table_columns.h"
#include "desktop/toolkit/table_manager.h"
#include "desktop/toolkit/table_model.h"
#include "desktop/toolkit/tooltips.h"

using namespace faehre::ui;

namespace {

// A window holding one table with the columns a, b, c and a manager on it.
struct Fixture {
  // Owns the tree, which becomes its child through the layout. The raw pointers below are
  // therefore valid only as long as the window lives.
  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
  QTreeView* tree = new QTreeView;
  TableModel* model = nullptr;
  TableManager* manager = nullptr;

  // Leaves the window hidden; tests that need real geometry, focus or an active window show it
  // themselves. The column c has an empty heading on purpose of the checks that expect its id in
  // place of a title.
  Fixture(const QString& layout_file, TableOptions options = {},
          std::vector<TableColumn> columns = {{"a", "A", 100}, {"b", "B", 100}, {"c", "", 100}}) {
    auto* layout = new QVBoxLayout(window.get());
    layout->addWidget(tree);
    model = set_table_columns(tree, columns, options.include_tree, "Baum");
    // The tests look up their entry in the layout file under this name, so a Fixture without its
    // own table_id ends up there.
    if (options.table_id.isEmpty()) options.table_id = "tabelle";
    options.layout_path = layout_file.toStdString();
    // The options are moved away here, so include_tree and table_id have to be dealt with before
    // this line.
    manager = new TableManager(window.get(), tree, std::move(options));
  }

  // The first value serves twice, as the label of the tree column and as the cell of the first
  // configured column. An empty list gives an empty label, because value(0) does not fail on a
  // missing element.
  QModelIndex add(const QStringList& values, const QModelIndex& parent = {}) {
    return model->append_row({values.value(0), values}, parent);
  }

  QString text(const QModelIndex& row, int logical) const { return model->cell(row, logical); }

  // Reads top-level rows only; children have to be fetched through their parent. Logical column 0
  // is the tree column, so a is 1, b is 2 and c is 3.
  QStringList column(int logical) const {
    QStringList out;
    for (int i = 0; i < model->rowCount(); ++i) out << text(model->index(i, 0), logical);
    return out;
  }

  void select(const QModelIndex& row) {
    // Adds to the selection without clearing it and leaves the current index alone, so repeated
    // calls collect several rows.
    tree->selectionModel()->select(row, QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
};

// A file that cannot be opened and content that is not a JSON object both give an empty object.
// Chained lookups then end in defaults such as 0, and the comparison fails instead of the access.
QJsonObject read_json(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(file.readAll()).object();
}

void write_text(const QString& path, const QByteArray& text) {
  QFile file(path);
  // A failing QVERIFY leaves only this helper; the calling test is marked as failed but runs on.
  // The file is closed when the function returns, so the content is on disk before a Fixture reads
  // it.
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text);
}

QPushButton* button_with_text(QWidget* root, const QString& text) {
  for (QPushButton* button : root->findChildren<QPushButton*>())
    if (button->text() == text) return button;
  return nullptr;
}

// Runs step on the next modal window once it is active (after the current one
// is gone when there is one); a window still open afterwards is closed.
void on_modal(std::function<void(QWidget*)> step, QWidget* not_this = nullptr) {
  // The timer is armed before the dialog opens, because the call that opens it may block in its
  // own event loop. As long as no suitable modal window exists, the function arms itself again,
  // which makes it poll about every 10 ms.
  QTimer::singleShot(10, [step, not_this] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (dialog == nullptr || dialog == not_this) {
      on_modal(step, not_this);
      return;
    }
    // The step may close and thereby delete the dialog, so it is touched afterwards only through
    // this guarded pointer.
    QPointer<QWidget> alive(dialog);
    dialog->activateWindow();
    // A loaded machine takes its time to activate the window.
    if (QTest::qWaitForWindowActive(dialog, 20000)) step(dialog);
    // Without this a step that stops early at a failed check would leave the dialog open and its
    // event loop running, and the test would hang.
    if (alive && alive->isVisible()) alive->close();
  });
}

// The right edge of the last shown column in viewport coordinates.
int columns_right_edge(const QTreeView* tree) {
  // Takes the maximum over all sections because the visual order can differ from the logical one.
  // Positions already include the horizontal scroll offset. Shown sections at 0 with width 300 and
  // at 300 with width 200 give 500; with none shown the result is 0.
  const QHeaderView* header = tree->header();
  int right = 0;
  for (int logical = 0; logical < header->count(); ++logical)
    if (!header->isSectionHidden(logical))
      right =
          std::max(right, header->sectionViewportPosition(logical) + header->sectionSize(logical));
  return right;
}

}  // namespace

// Qt Test runs the private slots as tests, calls init before each of them, and feeds a test from
// the slot of the same name ending in _data.
class TableManagerTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString layout_;

 private slots:
  void init() {
    // Gives each test function its own layout file. The data rows of one function share that file,
    // since the name does not include the row, so later rows can find what earlier ones stored.
    layout_ = dir_.filePath(QString("layout_%1.json").arg(QTest::currentTestFunction()));
  }

  void sort_keys_data() {
    QTest::addColumn<bool>("numeric");
    QTest::addColumn<QStringList>("cells");
    QTest::addColumn<QStringList>("ascending");
    // The comma is the decimal separator, so 1,5 lies between 1 and 2. Text that is no number
    // sorts below the numbers, even below 0.
    QTest::newRow("numeric with comma") << true << QStringList{"2", "1,5", "n/a", "1", "0"}
                                        << QStringList{"n/a", "0", "1", "1,5", "2"};
    // Compared as plain text, 10:00 would come before 9:30. The blanks around 08:05 must not
    // affect the order, yet they stay in the cell.
    QTest::newRow("clock") << false << QStringList{"10:00", "9:30", " 08:05 "}
                           << QStringList{" 08:05 ", "9:30", "10:00"};
    // The expected order is chronological: 31.12.2024 comes first although its day number is the
    // higher one.
    QTest::newRow("trailing date") << false << QStringList{"Mi., 01.01.2025", "Di., 31.12.2024"}
                                   << QStringList{"Di., 31.12.2024", "Mi., 01.01.2025"};
    // By character code Zebra would precede apfel. Folding turns ß into ss, so STRASSE and straße
    // x compare as strasse and strasse x, and the shorter one comes first.
    QTest::newRow("case-folded text")
        << false << QStringList{"Zebra", "apfel", "STRASSE", "straße x"}
        << QStringList{"apfel", "STRASSE", "straße x", "Zebra"};
  }

  void sort_keys() {
    QFETCH(bool, numeric);
    QFETCH(QStringList, cells);
    QFETCH(QStringList, ascending);
    TableOptions options;
    if (numeric) options.numeric_columns = {"a"};
    Fixture f(layout_, options);
    for (const QString& cell : cells) f.add({cell});
    f.manager->sort_by("a");
    QCOMPARE(f.column(1), ascending);
    f.manager->sort_by("a", true);
    // Reversing the list is a valid expectation only because no two cells of a row set have equal
    // keys; equal ones would keep their order in both directions.
    std::reverse(ascending.begin(), ascending.end());
    QCOMPARE(f.column(1), ascending);
  }

  void caller_key_wins() {
    TableOptions options;
    // The key is the length of the text, so the cells yield 3, 1 and 2 and are expected as a, bb,
    // ccc.
    options.sort_key_funcs["a"] = [](const std::string& text) -> SortKey {
      return static_cast<double>(text.size());
    };
    Fixture f(layout_, options);
    for (const char* cell : {"ccc", "a", "bb"}) f.add({cell});
    f.manager->sort_by("a");
    QCOMPARE(f.column(1), (QStringList{"a", "bb", "ccc"}));
  }

  void sort_is_stable_and_headings_toggle() {
    Fixture f(layout_);
    f.add({"x", "1"});
    f.add({"y", "1"});
    f.add({"x", "2"});
    f.add({"y", "2"});
    // The rows are in b order afterwards: x1, y1, x2, y2. Sorting by a must then give x1, x2, y1,
    // y2, which reads 1, 2, 1, 2 in column b.
    f.manager->sort_by("b");
    f.manager->sort_by("a");  // ties on a keep the order of b
    QCOMPARE(f.column(2), (QStringList{"1", "2", "1", "2"}));
  }

  void current_and_selected_rows_follow_their_rows() {
    Fixture f(layout_);
    for (const char* v : {"c", "a", "d", "b"}) f.add({v});
    f.tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Setting the current index also selects its row in this mode. The selection is cleared next,
    // which keeps the current index, so that the current row c and the selected row d differ and
    // can be followed separately.
    f.tree->setCurrentIndex(f.model->index(0, 1));  // c
    f.tree->selectionModel()->clearSelection();
    f.select(f.model->index(2, 0));  // d
    f.manager->sort_by("a");
    QCOMPARE(f.column(1), (QStringList{"a", "b", "c", "d"}));
    QCOMPARE(f.text(f.tree->currentIndex(), 1), QString("c"));
    QCOMPARE(f.tree->currentIndex().column(), 1);
    const std::vector<QModelIndex> selected = f.manager->selected_rows();
    QCOMPARE(selected.size(), std::size_t{1});
    QCOMPARE(f.text(selected.front(), 1), QString("d"));
  }

  void heading_clicks_toggle_per_column() {
    Fixture f(layout_);
    f.add({"x", "1"});
    f.add({"y", "1"});
    f.add({"x", "2"});
    f.add({"y", "2"});
    QHeaderView* header = f.tree->header();
    // Emitting the signal stands in for a mouse click, so the test needs neither a shown window
    // nor pixel positions.
    emit header->sectionClicked(2);  // b ascending
    QCOMPARE(f.column(2), (QStringList{"1", "1", "2", "2"}));
    QCOMPARE(f.column(1), (QStringList{"x", "y", "x", "y"}));
    // Descending is not the ascending result read backwards: x2, y2, x1, y1 is expected, where a
    // plain reversal would give y2, x2, y1, x1.
    emit header->sectionClicked(2);  // b descending, ties keep their order
    QCOMPARE(f.column(2), (QStringList{"2", "2", "1", "1"}));
    QCOMPARE(f.column(1), (QStringList{"x", "y", "x", "y"}));
    emit header->sectionClicked(1);  // a starts ascending
    QCOMPARE(f.column(1), (QStringList{"x", "x", "y", "y"}));
  }

  void sort_within_groups_keeps_top_level_order() {
    TableOptions options;
    options.sort_within_groups = true;
    Fixture f(layout_, options);
    // Later inserts and the sort move rows, and a plain QModelIndex would not follow them. The
    // persistent ones still point at the same groups after sorting.
    const QPersistentModelIndex second = f.add({"z"});
    const QPersistentModelIndex first = f.add({"a"});
    for (const char* v : {"3", "1", "2"}) f.add({v}, second);
    f.add({"b"}, first);
    f.add({"a"}, first);
    f.tree->setExpanded(second, true);
    f.manager->sort_by("a");
    // The groups stay as z, a although sorting by a would swap them; only the children within each
    // group are reordered.
    QCOMPARE(f.column(1), (QStringList{"z", "a"}));
    QCOMPARE(f.text(f.model->index(0, 0, second), 1) + f.text(f.model->index(1, 0, second), 1) +
                 f.text(f.model->index(2, 0, second), 1),
             QString("123"));
    QCOMPARE(f.text(f.model->index(0, 0, first), 1), QString("a"));
    QVERIFY(f.tree->isExpanded(second));
  }

  void new_table_gets_an_entry_beside_others() {
    write_text(layout_, "{\"andere\": {\"displaycolumns\": [\"q\"], \"widths\": {\"q\": 33}}}");
    Fixture f(layout_);
    // Nothing but the construction has happened so far, so the entry comes from the constructor's
    // own save, which has to keep the entries of other tables.
    const QJsonObject data = read_json(layout_);
    QCOMPARE(data.value("andere").toObject().value("widths").toObject().value("q").toInt(), 33);
    const QJsonObject entry = data.value("tabelle").toObject();
    QCOMPARE(entry.value("displaycolumns").toVariant().toStringList(),
             (QStringList{"a", "b", "c"}));
    // QJsonObject returns its keys sorted, so this checks which widths exist and not their order.
    // The order of the columns is held by the displaycolumns array above.
    QCOMPARE(entry.value("widths").toObject().keys(), (QStringList{"a", "b", "c"}));
    QFile file(layout_);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().endsWith("}\n"));
  }

  void stored_layout_is_restored() {
    // One file holds several irregular values. After the byte order mark, the unknown id x and the
    // number 7 are dropped from the columns. Width 5 is raised to 20, the second entry for b (140)
    // wins over the text before it, 120.5 is no whole number and leaves c at its configured 100,
    // and zz belongs to no column.
    write_text(layout_,
               "\xEF\xBB\xBF{\"tabelle\": {\"displaycolumns\": [\"b\", \"x\", \"a\", 7],"
               " \"widths\": {\"a\": 5, \"b\": \"breit\", \"c\": 120.5, \"zz\": 90, \"b\": 140}}}");
    TableOptions options;
    // Automatic widths are off so that the values read below come from the file and the
    // configuration alone.
    options.auto_optimize = false;
    Fixture f(layout_, options);
    QCOMPARE(f.manager->displayed_columns(), (QStringList{"b", "a"}));
    QCOMPARE(f.manager->column_width("a"), 20);
    QCOMPARE(f.manager->column_width("b"), 140);
    QCOMPARE(f.manager->column_width("c"), 100);
  }

  void malformed_layout_counts_as_empty_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not json") << QByteArray("{kaputt");
    QTest::newRow("not an object") << QByteArray("[1, 2]");
    QTest::newRow("entry not an object") << QByteArray("{\"tabelle\": 5}");
    QTest::newRow("displaycolumns not a list")
        << QByteArray("{\"tabelle\": {\"displaycolumns\": 3}}");
  }
  void malformed_layout_counts_as_empty() {
    QFETCH(QByteArray, content);
    write_text(layout_, content);
    Fixture f(layout_);
    QCOMPARE(f.manager->displayed_columns(), (QStringList{"a", "b", "c"}));
    // In the first three rows the file has no object under this key beforehand, so finding one
    // shows that the constructor replaced the unusable content.
    QVERIFY(read_json(layout_).value("tabelle").isObject());
  }

  void chooser_with_nothing_ticked_hides_all_and_stores_all() {
    TableOptions options;
    options.auto_optimize = false;
    Fixture f(layout_, options);
    f.manager->optimize_widths(false);
    // Taken after the optimisation and before hiding, as the value that must survive while b is
    // not shown.
    const int width_before = f.manager->column_width("b");
    QDialog* chooser = f.manager->create_column_chooser();
    QCOMPARE(chooser->windowTitle(), QString("Tabellenspalten"));
    QCOMPARE(chooser->findChildren<QCheckBox*>().size(), 3);
    button_with_text(chooser, "Keine")->click();
    button_with_text(chooser, "Übernehmen")->click();
    // The live table shows nothing, whereas the file receives the full list a, b, c. An empty
    // selection is thus never what gets stored here.
    QVERIFY(f.manager->displayed_columns().isEmpty());
    // Qt reports size 0 for a hidden header section, so the width returned here has to come from
    // somewhere other than the header.
    QCOMPARE(f.manager->column_width("b"), width_before);
    const QJsonObject entry = read_json(layout_).value("tabelle").toObject();
    QCOMPARE(entry.value("displaycolumns").toVariant().toStringList(),
             (QStringList{"a", "b", "c"}));
    QVERIFY(f.manager->headers().empty());
  }

  void chooser_applies_ticked_in_configured_order() {
    write_text(layout_, "{\"tabelle\": {\"displaycolumns\": [\"c\", \"a\"]}}");
    TableOptions options;
    options.auto_optimize = false;
    Fixture f(layout_, options);
    QDialog* chooser = f.manager->create_column_chooser();
    // The boxes follow the configured order a, b, c, not the stored order c, a. Index 1 is
    // therefore b, the one that is not ticked.
    const auto boxes = chooser->findChildren<QCheckBox*>();
    QCOMPARE(boxes[2]->text(), QString("c"));  // empty heading: the id
    QVERIFY(boxes[0]->isChecked() && !boxes[1]->isChecked() && boxes[2]->isChecked());
    boxes[1]->setChecked(true);
    button_with_text(chooser, "Übernehmen")->click();
    // Applying rebuilds the order from the configuration. Keeping the stored one and appending b
    // would give c, a, b.
    QCOMPARE(f.manager->displayed_columns(), (QStringList{"a", "b", "c"}));
  }

  void width_optimisation_on_a_narrow_table() {
    TableOptions options;
    options.auto_optimize = false;
    Fixture f(layout_, options, {{"t", "Abfahrt", 100}, {"m", "Meldung", 100}});
    // The heading Abfahrt has 7 characters and gives the first weight. The message has 46 but
    // counts as 35 only, so the shares of 300 are 7/42 = 50 and 35/42 = 250. Raising the first to
    // 55 takes nothing from the second, and the sum becomes 305.
    f.add({"9:30", QString("Eine sehr lange Meldung des Anbieters, gekürzt")});
    f.tree->setFixedWidth(200);
    f.window->show();
    f.manager->optimize_widths();
    // 300 pixels at least; weights 7 and 35 give 50 (raised to 55) and 250.
    QCOMPARE(f.manager->column_width("t"), 55);
    QCOMPARE(f.manager->column_width("m"), 250);
    QCOMPARE(read_json(layout_)
                 .value("tabelle")
                 .toObject()
                 .value("widths")
                 .toObject()
                 .value("m")
                 .toInt(),
             250);
  }

  void automatic_widths_follow_resizing_without_saving() {
    Fixture f(layout_, {}, {{"a", "A", 100}, {"b", "B", 100}});
    f.tree->setFixedWidth(605);
    f.window->show();
    // Both columns weigh the same, so each gets half of what remains after 5 pixels: (605 - 5) / 2
    // = 300, and 400 for a width of 805. The widths are awaited because they change only once the
    // event loop has handled the resize.
    QTRY_COMPARE(f.manager->column_width("a"), 300);
    f.tree->setFixedWidth(805);
    QTRY_COMPARE(f.manager->column_width("a"), 400);
    // The file still holds the configured width from the first save, since automatic adjustments
    // must not overwrite it.
    QCOMPARE(read_json(layout_)
                 .value("tabelle")
                 .toObject()
                 .value("widths")
                 .toObject()
                 .value("a")
                 .toInt(),
             100);
  }

  void widths_fit_the_viewport_with_and_without_a_vertical_scroll_bar() {
    TableOptions options;
    options.numeric_columns = {"n"};
    Fixture f(
        layout_, options,
        {{"d", "Datum", 100}, {"s", "Schiff", 100}, {"m", "Meldung", 100}, {"n", "Plätze", 60}});
    // 200 rows cannot fit into a window 500 pixels high, which forces the vertical scroll bar to
    // appear.
    for (int i = 0; i < 200; ++i)
      f.add({"Mo., 02.06.2025", "Schleswig-Holstein", "Kfz buchbar", i % 2 ? "n/a" : "12"});
    f.window->resize(1280, 500);
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    QScrollBar* vertical = f.tree->verticalScrollBar();
    QScrollBar* horizontal = f.tree->horizontalScrollBar();
    // Waits for both the scroll bar and the first automatic widths; a measurement taken earlier
    // could still see the configured 100 pixels.
    QTRY_VERIFY(vertical->isVisible() && f.manager->column_width("d") != 100);
    // A maximum of 0 means there is nothing to scroll sideways, so the columns fit beside the
    // vertical bar.
    QTRY_COMPARE(horizontal->maximum(), 0);
    QVERIFY(columns_right_edge(f.tree) <= f.tree->viewport()->width());
    // Has to be measured while the bar is shown, because the widening further down is judged
    // against it.
    const int with_bar = columns_right_edge(f.tree);

    // Without the scroll bar the columns take the freed width again.
    f.model->set_rows({});
    f.add({"Mo., 02.06.2025", "Schleswig-Holstein", "Kfz buchbar", "n/a"});
    QTRY_VERIFY(!vertical->isVisible());
    QTRY_VERIFY(columns_right_edge(f.tree) > with_bar);
    QCOMPARE(horizontal->maximum(), 0);
    QVERIFY(columns_right_edge(f.tree) <= f.tree->viewport()->width());
  }

  void displayed_columns_set_by_id() {
    Fixture f(layout_);
    // The unknown id x is dropped and the given order c, a is kept. Without the second argument
    // the change stays in the window and the file keeps a, b, c; with true it is written at once.
    f.manager->set_displayed_columns({"c", "x", "a"});
    QCOMPARE(f.manager->displayed_columns(), (QStringList{"c", "a"}));
    QCOMPARE(read_json(layout_)
                 .value("tabelle")
                 .toObject()
                 .value("displaycolumns")
                 .toVariant()
                 .toStringList(),
             (QStringList{"a", "b", "c"}));
    f.manager->set_displayed_columns({"b"}, true);
    QCOMPARE(read_json(layout_)
                 .value("tabelle")
                 .toObject()
                 .value("displaycolumns")
                 .toVariant()
                 .toStringList(),
             QStringList{"b"});
  }

  void enter_in_the_column_chooser_applies() {
    TableOptions options;
    options.auto_optimize = false;
    Fixture f(layout_, options);
    f.window->show();
    QDialog* chooser = f.manager->create_column_chooser();
    chooser->show();
    chooser->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(chooser));
    chooser->findChildren<QCheckBox*>()[1]->setChecked(false);
    // The key goes to the dialog and not to a button, so the change must be applied without a
    // click on Übernehmen.
    QTest::keyClick(chooser, Qt::Key_Return);
    QCOMPARE(f.manager->displayed_columns(), (QStringList{"a", "c"}));
  }

  // The pattern in brackets decides the extension, not the label: Excel 2003 (*.xls) gives .xls. A
  // name with an extension of its own keeps it even if the filter says otherwise, and a filter
  // without a pattern adds nothing.
  void export_target_takes_the_type_of_the_filter_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("target");
    QTest::newRow("no extension") << "/t/nur_name"
                                  << "JSON (*.json)"
                                  << "/t/nur_name.json";
    QTest::newRow("own extension") << "/t/a.csv"
                                   << "JSON (*.json)"
                                   << "/t/a.csv";
    QTest::newRow("excel") << "/t/b"
                           << "Excel 2003 (*.xls)"
                           << "/t/b.xls";
    QTest::newRow("no pattern") << "/t/b"
                                << "Alles"
                                << "/t/b";
  }
  void export_target_takes_the_type_of_the_filter() {
    QFETCH(QString, chosen);
    QFETCH(QString, filter);
    QFETCH(QString, target);
    QCOMPARE(export_target(chosen, filter), target);
  }

  void export_dialog_writes_the_chosen_type() {
    Fixture f(layout_);
    f.add({"Wyk", "1"});
    f.window->show();
    QTemporaryDir out;
    QString message;
    // Armed before export_dialog is called further down, since that call opens the dialog this
    // step operates. The captured locals have to stay alive until the steps have run, which the
    // wait for message ensures.
    on_modal([&](QWidget* dialog) {
      // The cast and the object names used below rely on Qt's own widget dialog; a native one of
      // the platform has no such child widgets.
      auto* files = qobject_cast<QFileDialog*>(dialog);
      QVERIFY(files != nullptr);
      files->setDirectory(out.path());
      auto* types = files->findChild<QComboBox*>("fileTypeCombo");
      // As a user picks it: two steps down from CSV with the keyboard.
      types->setFocus();
      QTest::keyClick(types, Qt::Key_Down);
      QTest::keyClick(types, Qt::Key_Down);
      QCOMPARE(types->currentText(), QString("JSON (*.json)"));
      auto* name = files->findChild<QLineEdit*>("fileNameEdit");
      name->setFocus();
      QTest::keyClicks(name, "nur_name");
      // Armed before Return is pressed, because that key leads to the message box. The file dialog
      // is passed as the window to ignore, as it may still be the active modal one when the timer
      // fires.
      on_modal([&](QWidget* box) { message = box->findChild<QLabel*>("qt_msgbox_label")->text(); },
               dialog);
      QTest::keyClick(name, Qt::Key_Return);
    });
    f.manager->export_dialog();
    QTRY_VERIFY(!message.isEmpty());
    QVERIFY2(message.contains(out.filePath("nur_name.json")),
             qPrintable(QString(message).replace("\n", "|")));
    // CSV is the type selected at first, so a .csv file here would mean that the change of type
    // was ignored.
    QVERIFY(!QFile::exists(out.filePath("nur_name.csv")));
    QFile file(out.filePath("nur_name.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(file.readAll(), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    // The exported objects use the heading A as the key, not the column id a.
    QCOMPARE(json.array().at(0).toObject().value("A").toString(), QString("Wyk"));
  }

  void layout_file_beside_the_program_only_when_writable() {
    const std::filesystem::path root = dir_.filePath("wurzel").toStdString();
    const std::filesystem::path writable = dir_.path().toStdString();
    write_text(dir_.filePath("eine_datei"), "x");
    // A path below a plain file can be neither created nor written, whatever the rights of the
    // user running the test. This makes the fallback reproducible without changing permissions.
    const std::filesystem::path below_file = dir_.filePath("eine_datei/bin").toStdString();
    QCOMPARE(default_layout_path(writable, root), writable / "table_layout.json");
    QCOMPARE(default_layout_path(below_file, root), root / "table_layout.json");
    // A missing directory beside the program also leads to the fallback. The fallback path itself
    // is returned although the test never creates wurzel.
    QCOMPARE(default_layout_path(writable / "fehlt", root), root / "table_layout.json");
  }

  void unwritable_layout_file_does_not_stop_the_table() {
    write_text(dir_.filePath("blockiert"), "x");
    // The save during construction cannot succeed here, as the parent of the layout file is a
    // plain file. The exception is caught so that it is reported as a failure of this test instead
    // of ending the run.
    try {
      Fixture f(dir_.filePath("blockiert/table_layout.json"));
      f.add({"b"});
      f.add({"a"});
      f.manager->sort_by("a");
      QCOMPARE(f.column(1), (QStringList{"a", "b"}));
    } catch (const std::exception& error) {
      QFAIL(error.what());
    }
  }

  void failed_layout_save_shows_the_error_window() {
    write_text(dir_.filePath("gesperrt"), "x");
    TableOptions options;
    options.auto_optimize = false;
    Fixture f(dir_.filePath("gesperrt/table_layout.json"), options);
    f.window->show();
    QString title;
    // Only the title is recorded, and on_modal then closes the window. The wait at the end of the
    // test is longer than the 20 seconds on_modal grants for activation, so a slow window still
    // counts.
    on_modal([&](QWidget* error) { title = error->windowTitle(); });
    QDialog* chooser = f.manager->create_column_chooser();
    on_modal([&](QWidget*) {}, chooser);
    button_with_text(chooser, "Übernehmen")->click();
    // The error window comes from a timed save; a loaded machine needs longer.
    QTRY_COMPARE_WITH_TIMEOUT(title, QString("Fehler"), 30000);
  }

  void first_save_stores_the_configured_width_of_a_stretched_last_column() {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* tree = new QTreeView;
    layout->addWidget(tree);
    set_table_columns(tree, {{"a", "A", 100}, {"b", "B", 100}});
    window.resize(900, 300);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The window is shown and stretched before the manager exists, an order the Fixture cannot
    // provide. Column b is then far wider than its configured 100, and the save made during
    // construction must not pick up that size.
    QTRY_VERIFY(tree->header()->sectionSize(2) > 500);  // Qt stretches the last column
    TableOptions options;
    options.table_id = "tabelle";
    options.auto_optimize = false;
    options.layout_path = layout_.toStdString();
    new TableManager(&window, tree, options);
    QCOMPARE(read_json(layout_)
                 .value("tabelle")
                 .toObject()
                 .value("widths")
                 .toObject()
                 .value("b")
                 .toInt(),
             100);
  }

  void table_height_follows_its_rows_and_hands_the_wheel_to_the_page() {
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    auto* tree = new QTreeView;
    layout->addWidget(tree);
    // The stretch takes the spare height of the page, so the tree keeps the height derived from
    // its rows.
    layout->addStretch(1);
    TableModel* model = set_table_columns(tree, {{"a", "A", 100}});
    for (int i = 0; i < 5; ++i) model->append_row({"", {QString::number(i)}});
    page.resize(400, 900);
    // Stays in effect after the call: the row appended later makes the tree one row higher without
    // another call.
    fit_height_to_rows(tree);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    const int five = tree->height();
    QTRY_COMPARE(tree->verticalScrollBar()->maximum(), 0);
    QVERIFY(tree->visualRect(model->index(4, 0)).bottom() < tree->viewport()->height());
    model->append_row({"", {"5"}});
    QCOMPARE(tree->height(), five + tree->sizeHintForRow(0));
    fix_height_in_rows(tree, 2);
    // From five to two rows the height drops by three row heights, while the header and frame
    // parts stay the same. The row added in between does not count, because the height is now
    // fixed.
    QCOMPARE(tree->height(), five - 3 * tree->sizeHintForRow(0));

    struct Counter : QObject {
      int wheels = 0;
      // Returning false lets the event pass on, so the filter only counts the wheel events that
      // arrive at the page.
      bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Wheel) ++wheels;
        return false;
      }
    } counter;
    page.installEventFilter(&counter);
    QWheelEvent wheel(QPointF(5, 5), tree->viewport()->mapToGlobal(QPointF(5, 5)), QPoint(),
                      QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // Six rows in the height of two leave the table something to scroll, and still the event sent
    // to its viewport has to travel up to the page.
    QApplication::sendEvent(tree->viewport(), &wheel);
    QCOMPARE(counter.wheels, 1);
  }

  void copy_takes_selected_rows_without_children() {
    Fixture f(layout_);
    const QModelIndex parent = f.add({"p1", "p2", "p3"});
    f.add({"k1", "k2", "k3"}, parent);
    const QModelIndex other = f.add({"o1", "o2", "o3"});
    f.tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Selected in reverse on purpose of the result: the text lists p before o, in table order. The
    // child k is left out although its parent is selected, and the empty heading of c is replaced
    // by its id.
    f.select(other);
    f.select(parent);
    f.window->show();
    f.tree->setFocus();
    QTest::keyClick(f.tree, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("A\tB\tc\np1\tp2\tp3\no1\to2\to3"));
  }

  void export_lists_children_after_parents() {
    TableOptions options;
    options.include_tree = true;
    Fixture f(layout_, options);
    const QModelIndex parent = f.add({"p", "1"});
    f.add({"k", "2"}, parent);
    f.add({"q", "a;b"});
    const QString target = dir_.filePath("export.csv");
    // The count includes the child, which is written directly after its parent p and before q.
    QCOMPARE(f.manager->export_to(target.toStdString()), 3);
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The byte order mark is a literal of its own because the B and a of Baum are hex digits and
    // would otherwise be read as part of the last escape. The label fills the extra first column,
    // the missing third value leaves an empty field, and a;b is quoted as it contains the
    // separator.
    QCOMPARE(file.readAll(), QByteArray("\xEF\xBB\xBF"
                                        "Baum;A;B;c\r\np;p;1;\r\nk;k;2;\r\nq;q;\"a;b\";\r\n"));
    QVERIFY_THROWS_EXCEPTION(std::exception,
                             f.manager->export_to(dir_.filePath("x.pdf").toStdString()));
    // The unsupported type has to be refused before the target is opened, so no empty file is left
    // behind.
    QVERIFY(!QFile::exists(dir_.filePath("x.pdf")));
  }

  void toolbar_buttons_and_visibility() {
    Fixture f(layout_);
    QWidget* bar = f.manager->toolbar();
    auto* row = qobject_cast<QBoxLayout*>(bar->layout());
    QCOMPARE(qobject_cast<QBoxLayout*>(f.window->layout())->indexOf(bar), 0);
    // The window is never shown here, so isVisible would be false for each button. isHidden
    // reports whether the button itself was hidden explicitly.
    QVERIFY(f.manager->button("widths")->isHidden());
    QVERIFY(Tooltip::of(f.manager->button("columns"))->text().startsWith("Blendet einzelne"));
    QVERIFY(Tooltip::of(f.manager->button("export"))->text().endsWith("ODS oder XLS."));
    f.manager->set_control_visibility(true, false, true);
    QVERIFY(f.manager->button("details")->isHidden());
    // Called without arguments it brings the details button back, which must also still stand
    // behind the export button.
    f.manager->set_control_visibility();
    QVERIFY(!f.manager->button("details")->isHidden());
    QVERIFY(row->indexOf(f.manager->button("details")) > row->indexOf(f.manager->button("export")));
  }

  void details_window_lists_every_column() {
    Fixture f(layout_);
    f.select(f.add({"x", "y", ""}));
    QWidget* details = f.manager->show_details();
    QVERIFY(details != nullptr);
    QCOMPARE(details->windowTitle(), QString("Zeilendetails"));
    QCOMPARE(details->size(), QSize(760, 460));
    // Each column gives its heading, a colon, a line break, the value and two more breaks. The
    // empty value of c therefore leaves three breaks in a row, and its heading falls back to the
    // id.
    QCOMPARE(details->findChild<QPlainTextEdit*>()->toPlainText(),
             QString("A:\nx\n\nB:\ny\n\nc:\n\n\n"));
    delete details;
  }

  void details_window_closes_on_escape_and_by_its_button_data() {
    QTest::addColumn<bool>("escape");
    QTest::newRow("Escape") << true;
    QTest::newRow("Schließen") << false;
  }
  void details_window_closes_on_escape_and_by_its_button() {
    QFETCH(bool, escape);
    Fixture f(layout_);
    f.window->show();
    f.select(f.add({"x", "y", ""}));
    QPointer<QWidget> details = f.manager->show_details();
    QVERIFY(details != nullptr);
    details->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(details));
    // Escape is sent to the text field and not to the window, so closing has to work from inside
    // the field as well.
    if (escape)
      QTest::keyClick(details->findChild<QPlainTextEdit*>(), Qt::Key_Escape);
    else
      button_with_text(details, "Schließen")->click();
    // Closing must delete the window and not merely hide it; only then does the guarded pointer
    // become null. The deletion may need another pass of the event loop, hence the wait.
    QTRY_VERIFY(details.isNull());
  }
};

// The Q_OBJECT class is defined in this .cpp, so the generated moc code is included below, after
// the class definition it depends on.
QTEST_MAIN(TableManagerTest)
#include "table_manager_qtest.moc"
