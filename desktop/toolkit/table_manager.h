#pragma once
// The shared behaviour of every data table of the desktop program: sorting by
// heading, column chooser, remembered or automatic widths, row details, copy
// and export. Rows, values and headings stay in the table's TableModel.

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <vector>

#include "desktop/toolkit/table_export.h"
#include "desktop/toolkit/table_sort.h"

class QDialog;
class QModelIndex;
class QPushButton;
class QTreeView;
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
  // Empty: default_layout_path() of the running program.
  std::filesystem::path layout_path;
  // Failures of button actions and timed saves; without it they go to the log
  // and to the error window over the table's window.
  std::function<void(const QString&)> report_failure;
};

inline constexpr const char* LAYOUT_FILE_NAME = "table_layout.json";

// The layout file beside the program when its folder is writable (the packaged
// layout), else below the application root.
std::filesystem::path default_layout_path(const std::filesystem::path& program_folder,
                                          const std::filesystem::path& application_root);

// The export target for a chosen file name: a name without extension gets the
// one of the chosen file type ("JSON (*.json)").
QString export_target(const QString& chosen, const QString& name_filter);

class TableModel;

// Fixes a table's height to its heading and the given number of rows.
void fix_height_in_rows(QTreeView* table, int rows);

// Keeps a table as high as all its shown rows and hands wheel events to the
// page around it, which scrolls instead.
void fit_height_to_rows(QTreeView* table);

class TableManager : public QObject {
  Q_OBJECT
 public:
  static constexpr int AUTO_OPTIMIZE_DELAY_MS = 180;
  static constexpr int SAMPLE_ROWS = 500;

  // The table must show a TableModel (set_table_columns). A layout file that
  // cannot be written is logged once; the table works without it.
  TableManager(QWidget* parent, QTreeView* table, TableOptions options);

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
  // Displays the given columns in the given order (unknown ids are left out);
  // saves the layout only when persist is set.
  void set_displayed_columns(const QStringList& ids, bool persist = false);
  int column_width(const QString& column) const;
  QPushButton* button(const QString& key) const;
  QWidget* toolbar() const { return toolbar_; }
  const std::filesystem::path& layout_path() const { return layout_path_; }

  // The row readers: headers and cells of the export columns.
  ExportHeaders headers() const;
  ExportRows all_rows() const;
  ExportRows given_rows(const std::vector<QModelIndex>& rows) const;
  // The selected rows in table order.
  std::vector<QModelIndex> selected_rows() const;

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
  std::vector<int> sorted_order(const QModelIndex& parent, int logical, bool reverse) const;
  nlohmann::ordered_json read_layout() const;
  void report(const QString& message) const;
  void guarded(const std::function<void()>& action) const;
  void save_quietly();

  QTreeView* table_;
  TableModel* model_;
  QWidget* heading_ = nullptr;
  QWidget* viewport_ = nullptr;  // watched for size changes with auto_optimize
  TableOptions options_;
  std::filesystem::path layout_path_;
  std::vector<int> configured_;  // logical columns of the configured columns
  QHash<int, int> hidden_widths_;
  QHash<QString, bool> next_reverse_;
  QWidget* toolbar_ = nullptr;
  std::map<QString, QPushButton*> buttons_;
  QTimer resize_timer_;
  bool save_failure_reported_ = false;
};

}  // namespace faehre::ui
