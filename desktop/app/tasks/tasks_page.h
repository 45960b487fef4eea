#pragma once
// The page "Aufgaben": the check task, its run log and the wished journeys.

#include <QWidget>

namespace faehre::ui {

class WindowServices;

class TasksPage : public QWidget {
  Q_OBJECT

 public:
  explicit TasksPage(WindowServices& window, QWidget* parent = nullptr);

  // Reads the scheduled task in the background.
  void refresh_tasks();
  void refresh_watches();
  void refresh_task_runs();
  void apply_operating_mode(bool expert);
  // The chosen check interval in minutes.
  int watch_interval_minutes() const;

 private:
  WindowServices& window_;
};

}  // namespace faehre::ui
