#include "desktop/toolkit/table_manager.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>

#include "core/paths.h"
#include "desktop/toolkit/table_columns.h"
#include "desktop/toolkit/tooltips.h"
#include "desktop/toolkit/window_style.h"
#include "platform/files.h"

namespace faehre::ui {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

constexpr int MIN_STORED_WIDTH = 20;
constexpr int MAX_STORED_WIDTH = 100000;  // keeps a damaged file from overflowing the widths
constexpr int MIN_OPTIMIZED_WIDTH = 55;

struct ButtonSpec {
  const char* key;
  const char* text;
  const char* tooltip;
};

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
  for (QChar c : text)
    if (!c.isLowSurrogate()) ++count;
  return count;
}

void walk(QTreeWidgetItem* item, std::vector<QTreeWidgetItem*>& out, int limit) {
  if (limit >= 0 && static_cast<int>(out.size()) >= limit) return;
  out.push_back(item);
  for (int i = 0; i < item->childCount(); ++i) walk(item->child(i), out, limit);
}

}  // namespace

TableManager::TableManager(QWidget* parent, QTreeWidget* table, TableOptions options)
    : QObject(table), table_(table), options_(std::move(options)) {
  layout_path_ = options_.layout_path.empty()
                     ? current_executable().parent_path() / LAYOUT_FILE_NAME
                     : options_.layout_path;
  QHeaderView* header = table_->header();
  // Stored widths may be as narrow as 20 pixels; Qt's own floor is wider.
  header->setMinimumSectionSize(MIN_STORED_WIDTH);
  for (int logical = 1; logical < table_->columnCount(); ++logical) {
    configured_.push_back(logical);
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
  connect(buttons_["columns"], &QPushButton::clicked, this,
          [this] { guarded([this] { choose_columns(); }); });
  connect(buttons_["widths"], &QPushButton::clicked, this,
          [this] { guarded([this] { optimize_widths(true); }); });
  connect(buttons_["details"], &QPushButton::clicked, this,
          [this] { guarded([this] { show_details(); }); });
  connect(buttons_["export"], &QPushButton::clicked, this,
          [this] { guarded([this] { export_dialog(); }); });
  if (auto* box = qobject_cast<QBoxLayout*>(parent != nullptr ? parent->layout() : nullptr)) {
    int index = box->indexOf(options_.before_widget != nullptr ? options_.before_widget : table_);
    if (index >= 0)
      box->insertWidget(index, toolbar_);
    else
      box->addWidget(toolbar_);
  } else if (parent != nullptr && parent->layout() != nullptr) {
    parent->layout()->addWidget(toolbar_);
  }

  restore_layout();

  // Headings: alignment, no stretching, a click sorts. Qt's own sorting stays off.
  table_->setSortingEnabled(false);
  header->setSortIndicatorShown(false);
  header->setStretchLastSection(false);
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setSectionsClickable(true);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QSet<int> right;
  for (int logical = options_.include_tree ? 0 : 1; logical < table_->columnCount(); ++logical) {
    const bool numeric = options_.numeric_columns.contains(column_id(table_, logical));
    if (numeric) right.insert(logical);
    table_->headerItem()->setTextAlignment(
        logical, (numeric ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
  }
  TableDelegate::ensure(table_)->set_right_aligned(right);
  connect(header, &QHeaderView::sectionClicked, this, [this](int logical) {
    if (logical == 0 && !options_.include_tree) return;
    const QString id = column_id(table_, logical);
    sort_by(id, next_reverse_.value(id, false));
  });

  new TreeHeadingTooltip(table_);
  table_->installEventFilter(this);

  if (options_.auto_optimize) {
    resize_timer_.setSingleShot(true);
    connect(&resize_timer_, &QTimer::timeout, this, [this] { optimize_widths(false); });
    QTimer::singleShot(0, this, [this] { optimize_widths(false); });
  } else {
    heading_ = header->viewport();
    heading_->installEventFilter(this);
  }
}

bool TableManager::eventFilter(QObject* watched, QEvent* event) {
  if (watched == table_) {
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->matches(QKeySequence::Copy)) {
        if (event->type() == QEvent::KeyPress) copy_selected();
        event->accept();
        return true;
      }
    } else if (event->type() == QEvent::Resize && options_.auto_optimize) {
      resize_timer_.start(AUTO_OPTIMIZE_DELAY_MS);
    }
  } else if (watched == heading_ && heading_ != nullptr &&
             event->type() == QEvent::MouseButtonRelease &&
             static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    // Widths dragged by hand are remembered once the drag has been applied.
    QTimer::singleShot(0, this, [this] { guarded([this] { save_layout(); }); });
  }
  return false;
}

void TableManager::report(const QString& message) const {
  if (options_.report_failure)
    options_.report_failure(message);
  else
    qWarning("Tabelle %s: %s", qPrintable(options_.table_id), qPrintable(message));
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
  return it == buttons_.end() ? nullptr : it->second;
}

void TableManager::set_control_visibility(bool columns, bool details, bool export_) {
  auto* row = static_cast<QHBoxLayout*>(toolbar_->layout());
  const std::pair<const char*, bool> wanted[] = {
      {"columns", columns}, {"details", details}, {"export", export_}};
  for (const auto& [key, show] : wanted) {
    QPushButton* b = buttons_[QString::fromLatin1(key)];
    if (show && b->isHidden()) {
      // A button shown again joins at the right end of the shown ones.
      row->removeWidget(b);
      row->insertWidget(row->count() - 1, b);
      b->show();
    } else if (!show) {
      b->hide();
    }
  }
}

int TableManager::logical_of(const QString& column) const {
  if (column == QLatin1String(TREE_COLUMN_ID)) return 0;
  for (int logical : configured_)
    if (column_id(table_, logical) == column) return logical;
  return -1;
}

std::vector<int> TableManager::displayed_logical() const {
  const QHeaderView* header = table_->header();
  std::vector<int> result;
  for (int visual = 0; visual < header->count(); ++visual) {
    const int logical = header->logicalIndex(visual);
    if (logical > 0 && !header->isSectionHidden(logical)) result.push_back(logical);
  }
  return result;
}

std::vector<int> TableManager::displayed_or_all() const {
  std::vector<int> shown = displayed_logical();
  return shown.empty() ? configured_ : shown;
}

QStringList TableManager::displayed_columns() const {
  QStringList ids;
  for (int logical : displayed_logical()) ids << column_id(table_, logical);
  return ids;
}

std::vector<int> TableManager::export_columns() const {
  std::vector<int> columns;
  if (options_.include_tree) columns.push_back(0);
  for (int logical : displayed_logical()) columns.push_back(logical);
  return columns;
}

void TableManager::set_displayed(const std::vector<int>& logical) {
  QHeaderView* header = table_->header();
  for (int column : configured_) {
    const bool show = std::find(logical.begin(), logical.end(), column) != logical.end();
    if (!show && !header->isSectionHidden(column)) {
      hidden_widths_[column] = header->sectionSize(column);
      header->setSectionHidden(column, true);
    } else if (show && header->isSectionHidden(column)) {
      header->setSectionHidden(column, false);
      if (hidden_widths_.contains(column))
        header->resizeSection(column, hidden_widths_.take(column));
    }
  }
  int target = header->visualIndex(0) == 0 ? 1 : 0;
  for (int column : logical) {
    const int from = header->visualIndex(column);
    if (from != target) header->moveSection(from, target);
    ++target;
  }
}

int TableManager::width_of(int logical) const {
  const QHeaderView* header = table_->header();
  if (header->isSectionHidden(logical))
    return hidden_widths_.value(logical, header->defaultSectionSize());
  return header->sectionSize(logical);
}

int TableManager::column_width(const QString& column) const {
  const int logical = logical_of(column);
  return logical < 0 ? -1 : width_of(logical);
}

void TableManager::set_width(int logical, int width) {
  QHeaderView* header = table_->header();
  if (header->isSectionHidden(logical))
    hidden_widths_[logical] = width;
  else
    header->resizeSection(logical, width);
}

ordered_json TableManager::read_layout() const {
  std::string text;
  try {
    text = platform::read_file(layout_path_);
  } catch (const std::exception&) {
    return ordered_json::object();
  }
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  ordered_json data = ordered_json::parse(text, nullptr, false);
  if (data.is_discarded() || !data.is_object()) return ordered_json::object();
  return data;
}

void TableManager::restore_layout() {
  const ordered_json data = read_layout();
  const std::string key = utf8(options_.table_id);
  auto entry = data.find(key);
  if (entry == data.end() || !entry->is_object()) {
    set_displayed(configured_);
    save_layout();
    return;
  }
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
  set_displayed(shown);
  if (auto widths = entry->find("widths"); widths != entry->end() && widths->is_object()) {
    for (const auto& [id, value] : widths->items()) {
      const int logical = logical_of(QString::fromStdString(id));
      if (logical <= 0 || !value.is_number_integer()) continue;
      const double width =
          std::clamp(value.get<double>(), double{MIN_STORED_WIDTH}, double{MAX_STORED_WIDTH});
      set_width(logical, static_cast<int>(width));
    }
  }
}

void TableManager::save_layout() {
  ordered_json data = read_layout();
  ordered_json entry = ordered_json::object();
  ordered_json shown = ordered_json::array();
  for (int logical : displayed_or_all()) shown.push_back(utf8(column_id(table_, logical)));
  ordered_json widths = ordered_json::object();
  for (int logical : configured_) widths[utf8(column_id(table_, logical))] = width_of(logical);
  entry["displaycolumns"] = std::move(shown);
  entry["widths"] = std::move(widths);
  data[utf8(options_.table_id)] = std::move(entry);
  if (layout_path_.has_parent_path()) fs::create_directories(layout_path_.parent_path());
  platform::write_file_atomically(
      layout_path_, data.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n");
}

std::vector<QTreeWidgetItem*> TableManager::items_in_order(int limit) const {
  std::vector<QTreeWidgetItem*> items;
  for (int i = 0; i < table_->topLevelItemCount(); ++i) walk(table_->topLevelItem(i), items, limit);
  return items;
}

void TableManager::reorder(
    std::vector<QTreeWidgetItem*> items, int logical, bool reverse,
    const std::function<void(const std::vector<QTreeWidgetItem*>&)>& put_back) {
  const QString id = column_id(table_, logical);
  const bool numeric = options_.numeric_columns.contains(id);
  auto custom = options_.sort_key_funcs.find(id);
  const SortKeyFunc no_key;
  const SortKeyFunc& key_func = custom == options_.sort_key_funcs.end() ? no_key : custom->second;
  std::vector<std::pair<SortKey, QTreeWidgetItem*>> keyed;
  keyed.reserve(items.size());
  for (QTreeWidgetItem* item : items)
    keyed.emplace_back(sort_key(utf8(item->text(logical)), numeric, key_func), item);
  std::stable_sort(keyed.begin(), keyed.end(), [reverse](const auto& a, const auto& b) {
    return reverse ? b.first < a.first : a.first < b.first;
  });
  std::vector<QTreeWidgetItem*> sorted;
  sorted.reserve(keyed.size());
  for (auto& [key, item] : keyed) sorted.push_back(item);
  put_back(sorted);
}

void TableManager::sort_by(const QString& column, bool reverse) {
  const int logical = logical_of(column);
  if (logical < 0) return;
  // Taking rows out of the tree forgets their expansion and selection; both are put back.
  const std::vector<QTreeWidgetItem*> all = items_in_order();
  std::vector<QTreeWidgetItem*> expanded;
  for (QTreeWidgetItem* item : all)
    if (item->isExpanded()) expanded.push_back(item);
  const QList<QTreeWidgetItem*> selected = table_->selectedItems();
  QTreeWidgetItem* current = table_->currentItem();

  if (!options_.sort_within_groups) {
    std::vector<QTreeWidgetItem*> top;
    while (table_->topLevelItemCount() > 0) top.push_back(table_->takeTopLevelItem(0));
    reorder(top, logical, reverse, [this](const std::vector<QTreeWidgetItem*>& sorted) {
      table_->insertTopLevelItems(0, QList<QTreeWidgetItem*>(sorted.begin(), sorted.end()));
    });
  } else {
    for (int i = 0; i < table_->topLevelItemCount(); ++i) {
      QTreeWidgetItem* parent = table_->topLevelItem(i);
      const QList<QTreeWidgetItem*> children = parent->takeChildren();
      reorder({children.begin(), children.end()}, logical, reverse,
              [parent](const std::vector<QTreeWidgetItem*>& sorted) {
                parent->addChildren(QList<QTreeWidgetItem*>(sorted.begin(), sorted.end()));
              });
    }
  }

  for (QTreeWidgetItem* item : expanded) item->setExpanded(true);
  if (current != nullptr) table_->setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
  table_->clearSelection();
  for (QTreeWidgetItem* item : selected) item->setSelected(true);
  next_reverse_[column] = !reverse;
}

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
  ticks->addWidget(all);
  ticks->addWidget(none);
  layout->addLayout(ticks);
  auto* actions = new QHBoxLayout;
  auto* apply = new QPushButton(QStringLiteral("Übernehmen"));
  auto* cancel = new QPushButton(QStringLiteral("Abbrechen"));
  actions->addWidget(apply);
  actions->addWidget(cancel);
  layout->addLayout(actions);

  connect(all, &QPushButton::clicked, dialog, [boxes] {
    for (const auto& entry : boxes) entry.second->setChecked(true);
  });
  connect(none, &QPushButton::clicked, dialog, [boxes] {
    for (const auto& entry : boxes) entry.second->setChecked(false);
  });
  connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  connect(apply, &QPushButton::clicked, dialog, [this, dialog, boxes] {
    std::vector<int> ticked;
    for (const auto& [logical, box] : boxes)
      if (box->isChecked()) ticked.push_back(logical);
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

void TableManager::optimize_widths(bool persist) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  const std::vector<int> columns = displayed_or_all();
  if (columns.empty()) return;
  const int available = std::max(300, table_->width() - (options_.include_tree ? 110 : 5));
  const std::vector<QTreeWidgetItem*> sample = items_in_order(SAMPLE_ROWS);
  std::vector<int> weights;
  int total = 0;
  for (int logical : columns) {
    qsizetype longest = code_points(column_heading(table_, logical));
    for (QTreeWidgetItem* item : sample)
      longest = std::max(longest, code_points(item->text(logical)));
    const int weight = static_cast<int>(std::clamp<qsizetype>(longest, 7, 35));
    weights.push_back(weight);
    total += weight;
  }
  for (std::size_t i = 0; i < columns.size(); ++i)
    set_width(columns[i], std::max(MIN_OPTIMIZED_WIDTH, available * weights[i] / total));
  if (persist) save_layout();
}

ExportHeaders TableManager::headers() const {
  ExportHeaders result;
  for (int logical : export_columns()) result.push_back(utf8(column_heading(table_, logical)));
  return result;
}

ExportRows TableManager::given_rows(const std::vector<QTreeWidgetItem*>& items) const {
  const std::vector<int> columns = export_columns();
  ExportRows rows;
  rows.reserve(items.size());
  for (const QTreeWidgetItem* item : items) {
    std::vector<std::string> cells;
    cells.reserve(columns.size());
    for (int logical : columns) cells.push_back(utf8(item->text(logical)));
    rows.push_back(std::move(cells));
  }
  return rows;
}

ExportRows TableManager::all_rows() const { return given_rows(items_in_order()); }

QWidget* TableManager::show_details() {
  QTreeWidgetItem* row = table_->currentItem();
  // Qt keeps a current row even without a selection; only a marked row counts.
  if (row != nullptr && !row->isSelected()) row = nullptr;
  if (row == nullptr) {
    for (QTreeWidgetItem* item : items_in_order())
      if (item->isSelected()) {
        row = item;
        break;
      }
  }
  if (row == nullptr) {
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
  window->show();
  return window;
}

void TableManager::copy_selected() {
  std::vector<QTreeWidgetItem*> selected;
  for (QTreeWidgetItem* item : items_in_order())
    if (item->isSelected()) selected.push_back(item);
  if (selected.empty()) return;
  auto line = [](const std::vector<std::string>& cells) {
    QStringList parts;
    for (const auto& cell : cells) parts << QString::fromStdString(cell);
    return parts.join(QLatin1Char('\t'));
  };
  QStringList lines{line(headers())};
  for (const auto& row : given_rows(selected)) lines << line(row);
  QGuiApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
}

int TableManager::export_to(const fs::path& path) {
  const ExportRows rows = all_rows();
  write_export(path, headers(), rows);
  return static_cast<int>(rows.size());
}

void TableManager::export_dialog() {
  QFileDialog dialog(table_->window(), QStringLiteral("Tabelle exportieren"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(QStringLiteral("csv"));
  dialog.setNameFilters({QStringLiteral("CSV (*.csv)"), QStringLiteral("Text (*.txt)"),
                         QStringLiteral("JSON (*.json)"), QStringLiteral("XML (*.xml)"),
                         QStringLiteral("OpenDocument (*.ods)"),
                         QStringLiteral("Excel 2003 (*.xls)")});
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString path = dialog.selectedFiles().front();
  const int count = export_to(fs::path(path.toStdString()));
  QMessageBox::information(
      table_->window(), QStringLiteral("Export"),
      QStringLiteral("%1 Zeilen wurden nach\n%2\nexportiert.").arg(count).arg(path));
}

}  // namespace faehre::ui
