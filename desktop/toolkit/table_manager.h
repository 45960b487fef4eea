#pragma once
// The shared behaviour of every data table of the desktop program: sorting by
// heading, column chooser, remembered or automatic widths, row details, copy
// and export. Rows, values and headings stay in the table widget.

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "desktop/toolkit/table_export.h"
#include "desktop/toolkit/table_sort.h"

class QDialog;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace faehre::ui {

struct TableOptions {
  QString table_id;                               // key of the table in the layout file
  QSet<QString> numeric_columns;                  // right-aligned, sorted as numbers
  bool include_tree = false;                      // the tree column takes part, as first column
  bool sort_within_groups = false;                // sort the children of every top-level row
  std::map<QString, SortKeyFunc> sort_key_funcs;  // caller's sort keys by column id
  QWidget* before_widget = nullptr;               // the toolbar goes in front of this widget
  bool show_width_button = false;
  bool show_details = true;
  bool show_export = true;
  bool auto_optimize = true;
  // Empty: table_layout.json beside the running program.
  std::filesystem::path layout_path;
  // Failures of button actions and timed saves; without it they go to the log.
  std::function<void(const QString&)> report_failure;
};

inline constexpr const char* LAYOUT_FILE_NAME = "table_layout.json";

class TableManager : public QObject {
  Q_OBJECT
 public:
  static constexpr int AUTO_OPTIMIZE_DELAY_MS = 180;
  static constexpr int SAMPLE_ROWS = 500;

  // Throws when the layout file cannot be written.
  TableManager(QWidget* parent, QTreeWidget* table, TableOptions options);

  void set_control_visibility(bool columns = true, bool details = true, bool export_ = true);
  void sort_by(const QString& column, bool reverse = false);
  void choose_columns();
  QDialog* create_column_chooser();
  void optimize_widths(bool persist = true);
  QWidget* show_details();
  void copy_selected();
  void export_dialog();
  // Writes the whole table to path; returns the number of data rows.
  int export_to(const std::filesystem::path& path);

  void restore_layout();
  void save_layout();

  QStringList displayed_columns() const;
  int column_width(const QString& column) const;
  QPushButton* button(const QString& key) const;
  QWidget* toolbar() const { return toolbar_; }
  const std::filesystem::path& layout_path() const { return layout_path_; }

  // The row readers: headers and cells of the export columns.
  ExportHeaders headers() const;
  ExportRows all_rows() const;
  ExportRows given_rows(const std::vector<QTreeWidgetItem*>& items) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int logical_of(const QString& column) const;
  std::vector<int> displayed_logical() const;
  std::vector<int> displayed_or_all() const;
  std::vector<int> export_columns() const;
  void set_displayed(const std::vector<int>& logical);
  int width_of(int logical) const;
  void set_width(int logical, int width);
  std::vector<QTreeWidgetItem*> items_in_order(int limit = -1) const;
  void reorder(std::vector<QTreeWidgetItem*> items, int logical, bool reverse,
               const std::function<void(const std::vector<QTreeWidgetItem*>&)>& put_back);
  nlohmann::ordered_json read_layout() const;
  void report(const QString& message) const;
  void guarded(const std::function<void()>& action) const;

  QTreeWidget* table_;
  QWidget* heading_ = nullptr;
  TableOptions options_;
  std::filesystem::path layout_path_;
  std::vector<int> configured_;  // logical columns of the configured columns
  QHash<int, int> hidden_widths_;
  QHash<QString, bool> next_reverse_;
  QWidget* toolbar_ = nullptr;
  std::map<QString, QPushButton*> buttons_;
  QTimer resize_timer_;
};

}  // namespace faehre::ui
