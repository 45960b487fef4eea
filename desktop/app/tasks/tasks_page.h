/*
 * Declares a widget page that holds three tree views, for the scheduled task, its runs and the
 * watches, each with its own TableModel pointer. What outlasts a call sits in the row map, the
 * chosen interval and the reading flag, and the main window is reached through the WindowServices
 * reference.
 */
#pragma once
// The page "Aufgaben": the check task, its run log and the wished journeys.

#include <QWidget>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

class QButtonGroup;
class QGroupBox;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QThread;
class QTreeView;
class QVBoxLayout;

namespace faehre::ui {

class ResponsiveGrid;
class TableManager;
class TableModel;
class WindowServices;

class TasksPage : public QWidget {
  Q_OBJECT

 public:
  explicit TasksPage(WindowServices& window, QWidget* parent = nullptr);
  // Defined in a source file because reader_ holds a QThread that is only forward-declared here;
  // deleting it needs the complete type.
  ~TasksPage() override;

  // Reads the scheduled task in the background.
  void refresh_tasks();
  void refresh_watches();
  void refresh_task_runs();
  void apply_operating_mode(bool expert);
  // The chosen check interval in minutes.
  int watch_interval_minutes() const;

  void install_task();
  void show_task_detail();
  void delete_task();
  void delete_watch();
  bool reading_tasks() const { return reading_; }

  // For the tests and the renders: the parts a person looks at.
  QRadioButton* interval_radio(int minutes) const;
  QPushButton* button(const QString& text) const;
  QTreeView* task_table() const { return task_table_; }
  QTreeView* run_table() const { return run_table_; }
  QTreeView* watch_table() const { return watch_table_; }
  QGroupBox* run_box() const { return run_box_; }
  QPlainTextEdit* detail() const { return detail_; }
  ResponsiveGrid* radio_grid() const { return radio_grid_; }
  ResponsiveGrid* button_grid() const { return button_grid_; }

 protected:
  // Qt calls this only for objects the page was installed on as a filter; returning true stops the
  // event there.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build_controls(QVBoxLayout* layout);
  void build_task_pane(QVBoxLayout* layout);
  void build_watch_box(QVBoxLayout* layout);
  void tasks_read(const std::vector<nlohmann::ordered_json>& rows);
  bool ask(const QString& text);

  WindowServices& window_;
  // Has no default, unlike the pointers below, so the constructor must set it.
  int chosen_interval_;
  std::map<std::string, nlohmann::ordered_json> task_rows_;
  bool reading_ = false;
  // Qt aborts the program when a running QThread is destroyed, so the thread must have finished
  // before this pointer is reset or the page goes.
  std::unique_ptr<QThread> reader_;

  QButtonGroup* intervals_ = nullptr;
  std::vector<QPushButton*> task_buttons_;
  ResponsiveGrid* radio_grid_ = nullptr;
  ResponsiveGrid* button_grid_ = nullptr;
  QTreeView* task_table_ = nullptr;
  TableModel* task_model_ = nullptr;
  TableManager* task_manager_ = nullptr;
  QPlainTextEdit* detail_ = nullptr;
  QGroupBox* run_box_ = nullptr;
  QTreeView* run_table_ = nullptr;
  TableModel* run_model_ = nullptr;
  QTreeView* watch_table_ = nullptr;
  TableModel* watch_model_ = nullptr;
  QPushButton* delete_watch_button_ = nullptr;
};

}  // namespace faehre::ui
