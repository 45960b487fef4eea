/*
 * Wraps Qt's event delivery so that an escaped exception goes to the registered window, or onward
 * when none is set.
 */
#include "desktop/app/guarded_application.h"

#include "desktop/app/reservierer_app.h"
#include "support/logging.h"

namespace faehre::ui {

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    if (window_ == nullptr) throw;
    window_->report_escaped(std::current_exception());
    return true;
  }
}

}  // namespace faehre::ui
