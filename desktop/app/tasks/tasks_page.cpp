#include "desktop/app/tasks/tasks_page.h"

#include <QVBoxLayout>

#include "core/config.h"
#include "desktop/app/window_services.h"

namespace faehre::ui {

TasksPage::TasksPage(WindowServices& window, QWidget* parent) : QWidget(parent), window_(window) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->addStretch(1);
}

void TasksPage::refresh_tasks() {}
void TasksPage::refresh_watches() {}
void TasksPage::refresh_task_runs() {}
void TasksPage::apply_operating_mode(bool) {}
int TasksPage::watch_interval_minutes() const {
  return window_.configuration().watch_interval_minutes;
}

}  // namespace faehre::ui
