/*
 * Runs each accepted job on a thread of its own and sends the outcome back through Qt's event
 * queue to the window's thread. Everything a test reads is therefore written on that thread, and
 * results arrive only while events are being processed.
 */
#include "tests/desktop/support/fake_window.h"

#include <QMetaObject>
#include <exception>

namespace faehre::ui::testing {

FakeWindow::FakeWindow() = default;

FakeWindow::~FakeWindow() {
  // A std::thread destroyed while joinable ends the program, so each one is joined here. Results
  // still queued are dropped by Qt together with the window.
  for (auto& job : jobs_) {
    if (job.joinable()) job.join();
  }
}

void FakeWindow::show_info(const QString& title, const QString& message) {
  status = message;
  infos << title + ": " + message;
}

void FakeWindow::show_warning(const QString& title, const QString& message) {
  status = message;
  warnings << title + ": " + message;
}

void FakeWindow::show_error(const QString& title, const QString& message) {
  status = "Fehler: " + message;
  errors << title + ": " + message;
}

void FakeWindow::set_status(const QString& text) { status = text; }

void FakeWindow::set_expert_mode(bool expert) {
  expert_ = expert;
  config_.expert_mode = expert;
  ++role_ui_calls;
}

bool FakeWindow::worker(const QString& label, Job job, std::function<void(std::any)> on_done) {
  // A second job is refused, not queued: the caller gets false and its on_done is not called.
  if (busy_) {
    show_info("Kojenwacht", "Es läuft bereits ein Arbeitsschritt.");
    return false;
  }
  busy_ = true;
  status = label;
  job_labels << label;
  jobs_.emplace_back([this, job = std::move(job), on_done = std::move(on_done)]() mutable {
    std::any result;
    QString failure;
    bool failed = false;
    try {
      result = job();
    } catch (const std::exception& e) {
      failed = true;
      failure = QString::fromStdString(e.what());
    }
    QMetaObject::invokeMethod(
        this,
        [this, failed, failure, result = std::move(result), on_done = std::move(on_done)]() {
          // Cleared before on_done runs, so that the callback can start the next job.
          busy_ = false;
          if (failed) {
            show_error("Kojenwacht", failure);
          } else {
            on_done(result);
          }
        },
        Qt::QueuedConnection);
  });
  return true;
}

void FakeWindow::post_progress(const CheckProgress& step) {
  QMetaObject::invokeMethod(
      this, [this, step]() { progress.push_back(step); }, Qt::QueuedConnection);
}

}  // namespace faehre::ui::testing
