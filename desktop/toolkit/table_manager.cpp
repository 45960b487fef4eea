/*
 * Adds a toolbar and behaviour to a QTreeView with a TableModel: choosing columns, fitting widths,
 * sorting, row details, copying and exporting. Columns are handled by logical index, with 0 for
 * the tree column, and by id in the layout file and the options. The constructor restores the
 * stored layout before it connects the header and installs its event filters; later changes go
 * through set_displayed and set_width and are stored by save_layout. Copy, details and export take
 * their columns from export_columns, so they agree with what is shown. Separate helpers choose the
 * layout path and fit a table's height to its rows.
 */
#include "desktop/toolkit/table_manager.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTreeView>
#include <QWheelEvent>
#include <algorithm>
#include <stdexcept>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/paths.h"
#include "desktop/toolkit/error_dialog.h"
#include "desktop/toolkit/table_columns.h"
#include "desktop/toolkit/table_model.h"
#include "desktop/toolkit/tooltips.h"
#include "desktop/toolkit/window_style.h"
#include "platform/files.h"

namespace faehre::ui {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Serves both as the lower bound for widths read from the layout file and as the header's minimum
// section size; a higher header minimum would widen restored columns.
constexpr int MIN_STORED_WIDTH = 20;
constexpr int MAX_STORED_WIDTH = 100000;  // keeps a damaged file from overflowing the widths
// The floor for widths that optimize_widths computes; widths set by dragging may go down to
// MIN_STORED_WIDTH.
constexpr int MIN_OPTIMIZED_WIDTH = 55;

// The key is the name under which the constructor and set_control_visibility look up the button,
// so a changed key must change there too. The texts are UTF-8.
struct ButtonSpec {
  const char* key;
  const char* text;
  const char* tooltip;
};

// The order here is the order of the buttons from left to right.
const ButtonSpec BUTTONS[] = {
    {"columns", "Spalten",
     "Blendet einzelne Tabellenspalten ein oder aus. Die Auswahl wird projektlokal gespeichert "
     "und beim nächsten Programmstart wiederhergestellt."},
    {"widths", "Breiten optimieren",
     "Verteilt die sichtbaren Spalten auf die verfügbare Tabellenbreite."},
    {"details", "Details",
     "Zeigt alle Werte der markierten Tabellenzeile vollständig und mehrzeilig an."},
    {"export", "Exportieren",
     "Exportiert alle sichtbaren Spalten und sämtliche Tabellenzeilen als CSV, TXT, JSON, XML, "
     "ODS oder XLS."},
};

std::string utf8(const QString& text) { return text.toStdString(); }

qsizetype code_points(const QString& text) {
  qsizetype count = 0;
  // A character outside the basic plane takes two QChars, a high and a low surrogate. Skipping the
  // low one counts it once, so an emoji has length 1 instead of 2.
  for (QChar c : text)
    if (!c.isLowSurrogate()) ++count;
  return count;
}

bool folder_writable(const fs::path& folder) {
  std::error_code error;
  // The error_code overload turns a missing or unreachable folder into false instead of an
  // exception.
  return fs::is_directory(folder, error) && ::access(folder.c_str(), W_OK) == 0;
}

// The rows a table shows: top-level rows and the children of expanded rows.
int shown_rows(const QTreeView* table, const QModelIndex& parent = {}) {
  const QAbstractItemModel* model = table->model();
  if (model == nullptr) return 0;
  const int count = model->rowCount(parent);
  int shown = count;
  for (int row = 0; row < count; ++row) {
    const QModelIndex index = model->index(row, 0, parent);
    // Children count only below an expanded row. With 3 top-level rows, one of them expanded with
    // 2 children, the result is 3 + 2 = 5.
    if (table->isExpanded(index)) shown += shown_rows(table, index);
  }
  return shown;
}

// Hands wheel events of a table that shows all its rows to the page around it.
class WheelToPage : public QObject {
 public:
  // The table becomes the owner, so the filter lives as long as the table does. Wheel events may
  // arrive at the table or its viewport, hence both are watched.
  explicit WheelToPage(QTreeView* table) : QObject(table), table_(table) {
    table->installEventFilter(this);
    table->viewport()->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Wheel) return false;
    QWidget* page = table_->parentWidget();
    // Without a parent there is no page to scroll, and the table handles the event itself.
    if (page == nullptr) return false;
    QCoreApplication::sendEvent(page, event);
    // Returning true ends the event here, so the table does not process it as well.
    return true;
  }

 private:
  QTreeView* table_;
};

}  // namespace

fs::path default_layout_path(const fs::path& program_folder, const fs::path& application_root) {
  // The program folder wins if it can be written to, which keeps the layout next to the program;
  // otherwise the file goes to the application root.
  return folder_writable(program_folder) ? program_folder / LAYOUT_FILE_NAME
                                         : application_root / LAYOUT_FILE_NAME;
}

QString export_target(const QString& chosen, const QString& name_filter) {
  // An extension the user typed is kept, even when it differs from the chosen filter.
  if (!QFileInfo(chosen).suffix().isEmpty()) return chosen;
  // "JSON (*.json)": the extension of the first pattern.
  const qsizetype star = name_filter.indexOf(QLatin1String("*."));
  if (star < 0) return chosen;
  qsizetype end = star + 2;
  while (end < name_filter.size() && name_filter[end].isLetterOrNumber()) ++end;
  // For "JSON (*.json)" star is 6 and end stops at the bracket, 12, so the 4 characters from
  // position 8 are taken and "liste" becomes "liste.json". A filter like "*.*" gives no suffix and
  // leaves the name alone.
  const QString suffix = name_filter.mid(star + 2, end - star - 2);
  return suffix.isEmpty() ? chosen : chosen + QLatin1Char('.') + suffix;
}

void fix_height_in_rows(QTreeView* table, int rows) {
  // The first row stands for all of them; an empty table, or one without a usable hint, falls back
  // to TABLE_ROW_HEIGHT.
  const int row_height =
      table->model() != nullptr && table->model()->rowCount() > 0 && table->sizeHintForRow(0) > 0
          ? table->sizeHintForRow(0)
          : TABLE_ROW_HEIGHT;
  const int heading = table->isHeaderHidden() ? 0 : table->header()->sizeHint().height();
  const int bar = table->horizontalScrollBar()->isVisible()
                      ? table->horizontalScrollBar()->sizeHint().height()
                      : 0;
  // Adds frame, heading, rows and scroll bar. With a frame of 1, a heading of 24, three rows of 20
  // and no bar this is 2 + 24 + 60 = 86. A negative row count is treated as 0.
  table->setFixedHeight(2 * table->frameWidth() + heading + std::max(0, rows) * row_height + bar);
}

void fit_height_to_rows(QTreeView* table) {
  // The row count is taken anew at each call, so the lambda needs no state besides the table.
  auto refit = [table] { fix_height_in_rows(table, shown_rows(table)); };
  // The signals belong to the model set at this moment, so the table needs its model before this
  // call. With the table as context the connections end when the table is destroyed.
  if (QAbstractItemModel* model = table->model()) {
    QObject::connect(model, &QAbstractItemModel::rowsInserted, table, refit);
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, table, refit);
    QObject::connect(model, &QAbstractItemModel::modelReset, table, refit);
    QObject::connect(model, &QAbstractItemModel::layoutChanged, table, refit);
  }
  QObject::connect(table, &QTreeView::expanded, table, refit);
  QObject::connect(table, &QTreeView::collapsed, table, refit);
  // The height covers all shown rows, so a vertical bar would only take width. This is also why
  // the wheel can be handed to the page.
  table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  new WheelToPage(table);
  refit();
}

// The manager is a child of the table and is deleted with it, while the toolbar belongs to the
// given parent. The steps depend on their order: configured_ must be filled before restore_layout,
// which shows, hides and sizes the columns listed there.
TableManager::TableManager(QWidget* parent, QTreeView* table, TableOptions options)
    : QObject(table), table_(table), model_(table_model(table)), options_(std::move(options)) {
  if (model_ == nullptr) throw std::invalid_argument("table manager: the table needs a TableModel");
  layout_path_ = options_.layout_path.empty()
                     ? default_layout_path(current_executable().parent_path(), paths::ROOT())
                     : options_.layout_path;
  QHeaderView* header = table_->header();
  // Stored widths may be as narrow as 20 pixels; Qt's own floor is wider.
  header->setMinimumSectionSize(MIN_STORED_WIDTH);
  // Off before the first save, so a stretched last column is not stored.
  header->setStretchLastSection(false);
  for (int logical = 1; logical <= model_->configured_count(); ++logical) {
    configured_.push_back(logical);
    // A hidden section reports size 0, so the default size is remembered as the width it gets when
    // it is shown.
    if (header->isSectionHidden(logical)) hidden_widths_[logical] = header->defaultSectionSize();
  }

  toolbar_ = new QWidget(parent);
  toolbar_->setObjectName(QStringLiteral("table_toolbar"));
  auto* row = new QHBoxLayout(toolbar_);
  row->setContentsMargins(0, 0, 0, 4);
  row->setSpacing(5);
  for (const ButtonSpec& entry : BUTTONS) {
    auto* button = new QPushButton(QString::fromUtf8(entry.text), toolbar_);
    new Tooltip(button, QString::fromUtf8(entry.tooltip));
    row->addWidget(button);
    buttons_[QString::fromLatin1(entry.key)] = button;
  }
  row->addStretch(1);
  buttons_["widths"]->setVisible(options_.show_width_button);
  buttons_["details"]->setVisible(options_.show_details);
  buttons_["export"]->setVisible(options_.show_export);
  // The slots run their action through guarded, which turns exceptions into a report.
  connect(buttons_["columns"], &QPushButton::clicked, this,
          [this] { guarded([this] { choose_columns(); }); });
  connect(buttons_["widths"], &QPushButton::clicked, this,
          [this] { guarded([this] { optimize_widths(true); }); });
  connect(buttons_["details"], &QPushButton::clicked, this,
          [this] { guarded([this] { show_details(); }); });
  connect(buttons_["export"], &QPushButton::clicked, this,
          [this] { guarded([this] { export_dialog(); }); });
  if (auto* box = qobject_cast<QBoxLayout*>(parent != nullptr ? parent->layout() : nullptr)) {
    // The toolbar is placed directly in front of before_widget, or of the table if none is given.
    // If that widget is not an item of this box, the index is -1 and the toolbar goes to the end.
    int index = box->indexOf(options_.before_widget != nullptr ? options_.before_widget : table_);
    if (index >= 0)
      box->insertWidget(index, toolbar_);
    else
      box->addWidget(toolbar_);
  } else if (parent != nullptr && parent->layout() != nullptr) {
    parent->layout()->addWidget(toolbar_);
  }

  // restore_layout can throw because it writes a first entry for a table that has none; the
  // columns have been arranged by then.
  try {
    restore_layout();
  } catch (const std::exception& error) {
    // Without a writable layout file the table still works; it is said once.
    save_failure_reported_ = true;
    qWarning("Tabelle %s: Layout nicht gespeichert: %s", qPrintable(options_.table_id),
             error.what());
  }

  // Headings: alignment, no stretching, a click sorts. Qt's own sorting stays off.
  table_->setSortingEnabled(false);
  // No arrow is shown, since the order comes from sort_by and not from the view's own sorting.
  header->setSortIndicatorShown(false);
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setSectionsClickable(true);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QSet<int> right;
  // Column 0 gets an alignment only where the tree column takes part.
  for (int logical = options_.include_tree ? 0 : 1; logical <= model_->configured_count();
       ++logical) {
    const bool numeric = options_.numeric_columns.contains(column_id(table_, logical));
    if (numeric) right.insert(logical);
    // The alignment stored for a single column takes precedence over the header's default
    // alignment, so numeric headings stand above their right-aligned values.
    model_->setHeaderData(
        logical, Qt::Horizontal,
        QVariant::fromValue((numeric ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter),
        Qt::TextAlignmentRole);
  }
  TableDelegate::ensure(table_)->set_right_aligned(right);
  connect(header, &QHeaderView::sectionClicked, this, [this](int logical) {
    if (logical == 0 && !options_.include_tree) return;
    const QString id = column_id(table_, logical);
    // A column not sorted before starts ascending. sort_by then stores the opposite direction, so
    // repeated clicks alternate.
    sort_by(id, next_reverse_.value(id, false));
  });

  new TreeHeadingTooltip(table_);
  table_->installEventFilter(this);

  // Two modes: either the widths follow the viewport and are computed, or the user's dragged
  // widths are watched through the header's viewport and stored.
  if (options_.auto_optimize) {
    // The viewport changes size with the table and when a scroll bar comes or goes.
    viewport_ = table_->viewport();
    viewport_->installEventFilter(this);
    resize_timer_.setSingleShot(true);
    connect(&resize_timer_, &QTimer::timeout, this, [this] { optimize_widths(false); });
    // Runs once control is back in the event loop, when the caller has had the chance to fill the
    // table and lay out the window.
    QTimer::singleShot(0, this, [this] { optimize_widths(false); });
  } else {
    heading_ = header->viewport();
    heading_->installEventFilter(this);
  }
}

// Serves three watched objects: the table for copying, its viewport for resizing and the header's
// viewport for dragged widths. Apart from the copy key, events are passed on by returning false.
bool TableManager::eventFilter(QObject* watched, QEvent* event) {
  if (watched == table_) {
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->matches(QKeySequence::Copy)) {
        if (event->type() == QEvent::KeyPress) copy_selected();
        // Accepting the ShortcutOverride claims the key for the table, so a copy shortcut
        // elsewhere in the window does not take it. The key press that follows then does the
        // copying.
        event->accept();
        return true;
      }
    }
  } else if (watched == viewport_ && viewport_ != nullptr && event->type() == QEvent::Resize) {
    // Only stored pointers are compared: the table may be half destroyed here.
    resize_timer_.start(AUTO_OPTIMIZE_DELAY_MS);
  } else if (watched == heading_ && heading_ != nullptr &&
             event->type() == QEvent::MouseButtonRelease &&
             static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    // Widths dragged by hand are remembered once the drag has been applied.
    QTimer::singleShot(0, this, [this] { save_quietly(); });
  }
  return false;
}

void TableManager::report(const QString& message) const {
  // A handler given in the options replaces both the log line and the dialog.
  if (options_.report_failure) {
    options_.report_failure(message);
    return;
  }
  qWarning("Tabelle %s: %s", qPrintable(options_.table_id), qPrintable(message));
  show_copyable_error(QStringLiteral("Fehler"), message, table_->window());
}

void TableManager::save_quietly() {
  // Saves nobody asked for report their first failure only.
  try {
    save_layout();
  } catch (const std::exception& error) {
    // The flag is also set when the constructor could not restore or store the layout, so that
    // earlier warning counts as the first report.
    if (save_failure_reported_) return;
    save_failure_reported_ = true;
    report(QString::fromUtf8(error.what()));
  }
}

void TableManager::guarded(const std::function<void()>& action) const {
  // Qt must not see exceptions leave a slot; the caller decides how to show them.
  try {
    action();
  } catch (const std::exception& error) {
    report(QString::fromUtf8(error.what()));
  }
}

QPushButton* TableManager::button(const QString& key) const {
  auto it = buttons_.find(key);
  // An unknown key gives a null pointer and adds no entry to the map, as operator[] would.
  return it == buttons_.end() ? nullptr : it->second;
}

// Leaves the width button alone; its visibility is set by the options in the constructor.
void TableManager::set_control_visibility(bool columns, bool details, bool export_) {
  auto* row = static_cast<QHBoxLayout*>(toolbar_->layout());
  const std::pair<const char*, bool> wanted[] = {
      {"columns", columns}, {"details", details}, {"export", export_}};
  for (const auto& [key, show] : wanted) {
    QPushButton* b = buttons_[QString::fromLatin1(key)];
    // isHidden asks about the button itself. isVisible would also be false for a button whose
    // window is not shown yet, and the buttons would be reordered for no reason.
    if (show && b->isHidden()) {
      // A button shown again joins at the right end of the shown ones.
      row->removeWidget(b);
      // The stretch is the last item and must stay there. Of 4 buttons and the stretch, 4 items
      // remain after the removal, and index 3 is the place just before the stretch.
      row->insertWidget(row->count() - 1, b);
      b->show();
    } else if (!show) {
      b->hide();
    }
  }
}

// Returns 0 for the tree column and -1 for an unknown id, so callers that accept only configured
// columns test for a result above 0.
int TableManager::logical_of(const QString& column) const {
  if (column == QLatin1String(TREE_COLUMN_ID)) return 0;
  for (int logical : configured_)
    if (column_id(table_, logical) == column) return logical;
  return -1;
}

std::vector<int> TableManager::displayed_logical() const {
  const QHeaderView* header = table_->header();
  std::vector<int> result;
  // Walks the visual positions, so the result follows the order on screen. The tree column is left
  // out even if it is shown; export_columns adds it where wanted.
  for (int visual = 0; visual < header->count(); ++visual) {
    const int logical = header->logicalIndex(visual);
    if (logical > 0 && !header->isSectionHidden(logical)) result.push_back(logical);
  }
  return result;
}

std::vector<int> TableManager::displayed_or_all() const {
  std::vector<int> shown = displayed_logical();
  // With all columns hidden the configured ones stand in. save_layout then stores the full list,
  // and the table shows its columns again after a restart.
  return shown.empty() ? configured_ : shown;
}

QStringList TableManager::displayed_columns() const {
  QStringList ids;
  for (int logical : displayed_logical()) ids << column_id(table_, logical);
  return ids;
}

// Unknown ids, repeated ids and the tree column are dropped, and the order of the rest becomes the
// order on screen. An empty list hides all configured columns. With persist set, a failed save
// leaves as an exception after the view has changed.
void TableManager::set_displayed_columns(const QStringList& ids, bool persist) {
  std::vector<int> shown;
  for (const QString& id : ids) {
    const int logical = logical_of(id);
    if (logical > 0 && std::find(shown.begin(), shown.end(), logical) == shown.end())
      shown.push_back(logical);
  }
  set_displayed(shown);
  if (persist) save_layout();
  if (options_.auto_optimize && !shown.empty()) optimize_widths(false);
}

std::vector<int> TableManager::export_columns() const {
  std::vector<int> columns;
  // The tree column comes first regardless of where it stands in the header.
  if (options_.include_tree) columns.push_back(0);
  for (int logical : displayed_logical()) columns.push_back(logical);
  return columns;
}

// Works in two passes: visibility first, then order. The vector must hold configured columns
// without repeats, in the order wanted from left to right.
void TableManager::set_displayed(const std::vector<int>& logical) {
  QHeaderView* header = table_->header();
  for (int column : configured_) {
    const bool show = std::find(logical.begin(), logical.end(), column) != logical.end();
    if (!show && !header->isSectionHidden(column)) {
      // The width has to be read before hiding, because a hidden section reports 0.
      hidden_widths_[column] = header->sectionSize(column);
      header->setSectionHidden(column, true);
    } else if (show && header->isSectionHidden(column)) {
      header->setSectionHidden(column, false);
      if (hidden_widths_.contains(column))
        header->resizeSection(column, hidden_widths_.take(column));
    }
  }
  // If the tree column stands leftmost it keeps its place and the others start at 1. With columns
  // 1, 2, 3 and the request {3, 1}, 3 moves to position 1, and 1 is then already at position 2.
  // Column 2, now hidden, ends up behind them.
  int target = header->visualIndex(0) == 0 ? 1 : 0;
  for (int column : logical) {
    const int from = header->visualIndex(column);
    if (from != target) header->moveSection(from, target);
    ++target;
  }
}

// A shown column's width lives in the header, a hidden one's in hidden_widths_. This and set_width
// hide that difference from their callers.
int TableManager::width_of(int logical) const {
  const QHeaderView* header = table_->header();
  if (header->isSectionHidden(logical))
    return hidden_widths_.value(logical, header->defaultSectionSize());
  return header->sectionSize(logical);
}

int TableManager::column_width(const QString& column) const {
  const int logical = logical_of(column);
  // -1 stands for an unknown id; a hidden column gives the width it will have when shown.
  return logical < 0 ? -1 : width_of(logical);
}

void TableManager::set_width(int logical, int width) {
  QHeaderView* header = table_->header();
  // For a hidden column the width is only noted; set_displayed applies it when the column appears.
  if (header->isSectionHidden(logical))
    hidden_widths_[logical] = width;
  else
    header->resizeSection(logical, width);
}

// A missing, unreadable or malformed file reads as an empty object, as does JSON of another kind.
// Callers can therefore look up keys without handling errors.
ordered_json TableManager::read_layout() const {
  std::string text;
  try {
    text = platform::read_file(layout_path_);
  } catch (const std::exception&) {
    return ordered_json::object();
  }
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  // The false argument makes the parser return a discarded value for bad JSON instead of throwing.
  ordered_json data = ordered_json::parse(text, nullptr, false);
  if (data.is_discarded() || !data.is_object()) return ordered_json::object();
  return data;
}

void TableManager::restore_layout() {
  const ordered_json data = read_layout();
  const std::string key = utf8(options_.table_id);
  auto entry = data.find(key);
  // A table without a usable entry shows its configured columns and gets an entry at once.
  if (entry == data.end() || !entry->is_object()) {
    set_displayed(configured_);
    save_layout();
    return;
  }
  // Without a stored list all configured columns are shown. A stored list replaces that, even if
  // it is empty or names only unknown ids.
  std::vector<int> shown = configured_;
  if (auto list = entry->find("displaycolumns"); list != entry->end() && list->is_array()) {
    shown.clear();
    for (const auto& id : *list) {
      if (!id.is_string()) continue;
      const int logical = logical_of(QString::fromStdString(id.get<std::string>()));
      if (logical > 0 && std::find(shown.begin(), shown.end(), logical) == shown.end())
        shown.push_back(logical);
    }
  }
  // Visibility comes before the widths, since set_width decides by it whether the value goes to
  // the header or to hidden_widths_.
  set_displayed(shown);
  if (auto widths = entry->find("widths"); widths != entry->end() && widths->is_object()) {
    for (const auto& [id, value] : widths->items()) {
      const int logical = logical_of(QString::fromStdString(id));
      if (logical <= 0 || !value.is_number_integer()) continue;
      // The clamp is done in double before the conversion to int, so a huge number cannot
      // overflow: 5 becomes 20 and 5000000000 becomes 100000.
      const double width =
          std::clamp(value.get<double>(), double{MIN_STORED_WIDTH}, double{MAX_STORED_WIDTH});
      set_width(logical, static_cast<int>(width));
    }
  }
}

void TableManager::save_layout() {
  // The file is shared by several tables under their ids. It is read afresh and just this table's
  // entry is replaced, so the other entries are carried over.
  ordered_json data = read_layout();
  ordered_json entry = ordered_json::object();
  ordered_json shown = ordered_json::array();
  for (int logical : displayed_or_all()) shown.push_back(utf8(column_id(table_, logical)));
  ordered_json widths = ordered_json::object();
  // Hidden columns are stored with their remembered width, so they come back at that size after a
  // restart.
  for (int logical : configured_) widths[utf8(column_id(table_, logical))] = width_of(logical);
  entry["displaycolumns"] = std::move(shown);
  entry["widths"] = std::move(widths);
  data[utf8(options_.table_id)] = std::move(entry);
  // A bare file name has no parent folder to create.
  if (layout_path_.has_parent_path()) fs::create_directories(layout_path_.parent_path());
  platform::write_file_atomically(
      layout_path_, data.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n");
}

// Returns the old row numbers in their new order, for the children of parent or for the top-level
// rows if parent is invalid. Nothing is moved here; sort_by hands the result to the model.
std::vector<int> TableManager::sorted_order(const QModelIndex& parent, int logical,
                                            bool reverse) const {
  const QString id = column_id(table_, logical);
  const bool numeric = options_.numeric_columns.contains(id);
  auto custom = options_.sort_key_funcs.find(id);
  // An empty function for columns without their own key. It is a named object so that the
  // reference below has something to refer to for the whole call.
  const SortKeyFunc no_key;
  const SortKeyFunc& key_func = custom == options_.sort_key_funcs.end() ? no_key : custom->second;
  const int count = model_->rowCount(parent);
  std::vector<std::pair<SortKey, int>> keyed;
  keyed.reserve(static_cast<std::size_t>(count));
  for (int row = 0; row < count; ++row)
    keyed.emplace_back(
        sort_key(utf8(model_->cell(model_->index(row, 0, parent), logical)), numeric, key_func),
        row);
  std::stable_sort(keyed.begin(), keyed.end(), [reverse](const auto& a, const auto& b) {
    // Descending swaps the operands instead of reversing the result, so equal rows keep their
    // order both ways. Keys 2, 1, 2 give the order 1, 0, 2 ascending and 0, 2, 1 descending.
    return reverse ? b.first < a.first : a.first < b.first;
  });
  std::vector<int> order;
  order.reserve(keyed.size());
  for (const auto& entry : keyed) order.push_back(entry.second);
  return order;
}

void TableManager::sort_by(const QString& column, bool reverse) {
  const int logical = logical_of(column);
  if (logical < 0) return;
  // One layout change: selection, current row and expansion follow their rows.
  std::vector<TableModel::ChildOrder> orders;
  if (!options_.sort_within_groups) {
    orders.push_back({QModelIndex(), sorted_order(QModelIndex(), logical, reverse)});
  } else {
    // With groups the top-level rows stay where they are and the children of each one are sorted
    // among themselves.
    for (int row = 0; row < model_->rowCount(); ++row) {
      const QModelIndex parent = model_->index(row, 0);
      orders.push_back({parent, sorted_order(parent, logical, reverse)});
    }
  }
  model_->reorder(orders);
  // Stored for calls from code too, so the next click on the heading reverses the order just set.
  next_reverse_[column] = !reverse;
}

// Builds the dialog without showing it, so it can be used without a blocking exec. The dialog
// deletes itself when it closes, and its pointer must not be used afterwards.
QDialog* TableManager::create_column_chooser() {
  auto* dialog = new QDialog(table_->window());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(QStringLiteral("Tabellenspalten"));
  dialog->setModal(true);
  auto* layout = new QVBoxLayout(dialog);
  const std::vector<int> shown = displayed_logical();
  std::vector<std::pair<int, QCheckBox*>> boxes;
  for (int logical : configured_) {
    auto* box = new QCheckBox(column_heading(table_, logical));
    box->setChecked(std::find(shown.begin(), shown.end(), logical) != shown.end());
    box->setContentsMargins(10, 2, 10, 2);
    layout->addWidget(box);
    boxes.emplace_back(logical, box);
  }
  auto* ticks = new QHBoxLayout;
  auto* all = new QPushButton(QStringLiteral("Alle"));
  auto* none = new QPushButton(QStringLiteral("Keine"));
  // Enter applies what the user ticked; it must not press "Alle".
  all->setAutoDefault(false);
  none->setAutoDefault(false);
  ticks->addWidget(all);
  ticks->addWidget(none);
  layout->addLayout(ticks);
  auto* actions = new QHBoxLayout;
  auto* apply = new QPushButton(QStringLiteral("Übernehmen"));
  auto* cancel = new QPushButton(QStringLiteral("Abbrechen"));
  apply->setDefault(true);
  cancel->setAutoDefault(false);
  actions->addWidget(apply);
  actions->addWidget(cancel);
  layout->addLayout(actions);

  // The list is captured by value, since the local vector is gone by the time a button is pressed.
  // The check boxes themselves belong to the dialog.
  connect(all, &QPushButton::clicked, dialog, [boxes] {
    for (const auto& entry : boxes) entry.second->setChecked(true);
  });
  connect(none, &QPushButton::clicked, dialog, [boxes] {
    for (const auto& entry : boxes) entry.second->setChecked(false);
  });
  connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  connect(apply, &QPushButton::clicked, dialog, [this, dialog, boxes] {
    std::vector<int> ticked;
    // The boxes are in configured order, so applying the choice also puts the columns back into
    // that order.
    for (const auto& [logical, box] : boxes)
      if (box->isChecked()) ticked.push_back(logical);
    // The view changes before the save, so the choice takes effect even if the file cannot be
    // written. The error is reported and the dialog closes either way.
    guarded([&] {
      set_displayed(ticked);
      save_layout();
      if (!ticked.empty()) optimize_widths(true);
    });
    dialog->accept();
  });
  return dialog;
}

void TableManager::choose_columns() { create_column_chooser()->exec(); }

// Shares the available width among the shown columns in proportion to their longest text, bounded
// at both ends. With persist the result is stored; automatic runs pass false and leave the file
// alone.
void TableManager::optimize_widths(bool persist) {
  // Delivers pending layout requests now, so that the widths read below match the current
  // arrangement.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  const std::vector<int> columns = displayed_or_all();
  if (columns.empty()) return;
  // The viewport is narrower than the table by its frame and a shown vertical scroll bar.
  const int margin = options_.include_tree ? 110 : 5;
  // At least 300 pixels are shared out, even if the table is narrower or has not been laid out
  // yet.
  const int available =
      std::max(300, std::min(table_->width() - margin, table_->viewport()->width() - margin + 5));
  // Measuring at most SAMPLE_ROWS rows limits the work on long tables; a longer text further down
  // does not count.
  const std::vector<QModelIndex> sample = model_->rows_in_order(SAMPLE_ROWS);
  std::vector<int> weights;
  int total = 0;
  for (int logical : columns) {
    qsizetype longest = code_points(column_heading(table_, logical));
    for (const QModelIndex& row : sample)
      longest = std::max(longest, code_points(model_->cell(row, logical)));
    // The bounds keep a short column readable and stop a long text from taking all the space. As
    // each weight is at least 7, total cannot be 0 in the division below.
    const int weight = static_cast<int>(std::clamp<qsizetype>(longest, 7, 35));
    weights.push_back(weight);
    total += weight;
  }
  // With 600 pixels and longest texts of 3, 20 and 50 the weights are 7, 20 and 35, in total 62,
  // and the widths 67, 193 and 338. With many columns the floor of 55 can push the sum beyond the
  // available width.
  for (std::size_t i = 0; i < columns.size(); ++i)
    set_width(columns[i], std::max(MIN_OPTIMIZED_WIDTH, available * weights[i] / total));
  if (persist) save_layout();
}

// Uses the same export_columns as given_rows, so heading i belongs to cell i as long as the
// columns do not change between the two calls.
ExportHeaders TableManager::headers() const {
  ExportHeaders result;
  for (int logical : export_columns()) result.push_back(utf8(column_heading(table_, logical)));
  return result;
}

ExportRows TableManager::given_rows(const std::vector<QModelIndex>& items) const {
  const std::vector<int> columns = export_columns();
  ExportRows rows;
  rows.reserve(items.size());
  for (const QModelIndex& item : items) {
    std::vector<std::string> cells;
    cells.reserve(columns.size());
    for (int logical : columns) cells.push_back(utf8(model_->cell(item, logical)));
    rows.push_back(std::move(cells));
  }
  return rows;
}

// Covers the rows of the model, not just the selected ones.
ExportRows TableManager::all_rows() const { return given_rows(model_->rows_in_order()); }

std::vector<QModelIndex> TableManager::selected_rows() const {
  const QItemSelectionModel* selection = table_->selectionModel();
  // A selected row contributes an index for each selected cell. Mapping them to column 0 and
  // collecting them in a set leaves one entry per row.
  QSet<QModelIndex> marked;
  for (const QModelIndex& index : selection->selectedIndexes())
    marked.insert(index.siblingAtColumn(0));
  std::vector<QModelIndex> rows;
  if (marked.isEmpty()) return rows;
  // Going through the model's order returns the rows as they stand in the table, not in the order
  // they were clicked. Without a selection the walk is skipped.
  for (const QModelIndex& row : model_->rows_in_order())
    if (marked.contains(row)) rows.push_back(row);
  return rows;
}

// Prefers the current row if it is selected, then the first selected row. With neither it shows a
// hint and returns null. The returned window deletes itself on closing, so callers must not keep
// the pointer beyond that.
QWidget* TableManager::show_details() {
  QModelIndex row = table_->currentIndex().siblingAtColumn(0);
  const std::vector<QModelIndex> selected = selected_rows();
  // Qt keeps a current row even without a selection; only a marked row counts.
  if (row.isValid() && std::find(selected.begin(), selected.end(), row) == selected.end())
    row = QModelIndex();
  if (!row.isValid() && !selected.empty()) row = selected.front();
  if (!row.isValid()) {
    QMessageBox::information(table_->window(), QStringLiteral("Details"),
                             QStringLiteral("Bitte zuerst eine Tabellenzeile markieren."));
    return nullptr;
  }
  const ExportHeaders names = headers();
  const ExportRows values = given_rows({row});
  QString text;
  for (std::size_t i = 0; i < names.size(); ++i)
    text += QString::fromStdString(names[i]) + QStringLiteral(":\n") +
            QString::fromStdString(values[0][i]) + QStringLiteral("\n\n");

  // The Qt::Window flag makes this a window of its own although it has a parent; it is not modal,
  // so several can be open side by side.
  auto* window = new QWidget(table_->window(), Qt::Window);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle(QStringLiteral("Zeilendetails"));
  window->resize(760, 460);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* area = new QPlainTextEdit(window);
  area->setReadOnly(true);
  area->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  area->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  area->document()->setDocumentMargin(10);
  area->setPlainText(text);
  layout->addWidget(area);
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(10, 8, 10, 8);
  buttons->addStretch(1);
  auto* close = new QPushButton(QStringLiteral("Schließen"), window);
  buttons->addWidget(close);
  layout->addLayout(buttons);
  connect(close, &QPushButton::clicked, window, &QWidget::close);
  // A plain QWidget does not close on Escape the way a QDialog does, so the key is connected here.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
  connect(escape, &QShortcut::activated, window, &QWidget::close);
  window->show();
  return window;
}

void TableManager::copy_selected() {
  const std::vector<QModelIndex> selected = selected_rows();
  // Without a selection the clipboard keeps its content.
  if (selected.empty()) return;
  auto line = [](const std::vector<std::string>& cells) {
    QStringList parts;
    for (const auto& cell : cells) parts << QString::fromStdString(cell);
    return parts.join(QLatin1Char('\t'));
  };
  // The headings form the first line, followed by the selected rows, with tabs between cells.
  // Spreadsheet programs paste such text into separate cells.
  QStringList lines{line(headers())};
  for (const auto& row : given_rows(selected)) lines << line(row);
  QGuiApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
}

// Returns the number of data rows, without the heading line. Errors from write_export are passed
// to the caller.
int TableManager::export_to(const fs::path& path) {
  const ExportRows rows = all_rows();
  write_export(path, headers(), rows);
  return static_cast<int>(rows.size());
}

void TableManager::export_dialog() {
  QFileDialog dialog(table_->window(), QStringLiteral("Tabelle exportieren"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // Matches the first name filter, which is preselected; filterSelected reports later changes.
  dialog.setDefaultSuffix(QStringLiteral("csv"));
  dialog.setNameFilters({QStringLiteral("CSV (*.csv)"), QStringLiteral("Text (*.txt)"),
                         QStringLiteral("JSON (*.json)"), QStringLiteral("XML (*.xml)"),
                         QStringLiteral("OpenDocument (*.ods)"),
                         QStringLiteral("Excel 2003 (*.xls)")});
  // A name typed without extension gets the one of the chosen file type.
  connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
    // The placeholder name is there to obtain the suffix: "x" with "JSON (*.json)" becomes
    // "x.json", and its suffix is json.
    dialog.setDefaultSuffix(QFileInfo(export_target(QStringLiteral("x"), filter)).suffix());
  });
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString path = export_target(dialog.selectedFiles().front(), dialog.selectedNameFilter());
  // An exception leaves the function here, so the success message below appears only after the
  // file has been written; the button's guarded call reports the error.
  const int count = export_to(fs::path(path.toStdString()));
  QMessageBox::information(
      table_->window(), QStringLiteral("Export"),
      QStringLiteral("%1 Zeilen wurden nach\n%2\nexportiert.").arg(count).arg(path));
}

}  // namespace faehre::ui
