// The desktop benchmark's two programs in one: shows the program's main
// window on the application root of KOJENWACHT_ROOT, or with --bare one empty
// Qt window, and ends as soon as the first frame is painted. With --idle-rss
// it waits instead until the window has settled (first bookings read, the
// service status answered, the event queue empty) and prints its resident
// memory in kB.

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "core/migrations.h"
#include "desktop/app/reservierer_app.h"
#include "desktop/toolkit/window_style.h"

namespace {

class FirstFrame : public QObject {
 public:
  explicit FirstFrame(std::function<void()> then) : then_(std::move(then)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !seen_) {
      seen_ = true;
      QTimer::singleShot(0, watched, then_);
    }
    return false;
  }

 private:
  std::function<void()> then_;
  bool seen_ = false;
};

long resident_kb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kb = 0;
      status >> kb;
      return kb;
    }
    status.ignore(4096, '\n');
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const QStringList args = [&] {
    QStringList list;
    for (int i = 1; i < argc; ++i) list << QString::fromLocal8Bit(argv[i]);
    return list;
  }();
  const bool bare = args.contains(QStringLiteral("--bare"));
  const bool idle = args.contains(QStringLiteral("--idle-rss"));
  if (!bare) faehre::initialize_project_databases();
  QApplication app(argc, argv);
  FirstFrame quit_on_frame([] { QCoreApplication::quit(); });
  std::unique_ptr<QWidget> window;
  if (bare) {
    window = std::make_unique<QWidget>();
    window->resize(1280, 800);
    window->installEventFilter(&quit_on_frame);
    window->show();
  } else {
    faehre::ui::load_german_qt_translation();
    auto main_window = std::make_unique<faehre::ui::ReserviererApp>();
    faehre::ui::ReserviererApp* shown = main_window.get();
    if (idle) {
      // Settled: the policy answer has been handled and nothing waits.
      auto* settle = new QTimer(shown);
      QObject::connect(settle, &QTimer::timeout, shown, [shown] {
        if (shown->service_status() != QString::fromUtf8(faehre::ui::POLICY_NOT_CHECKED) &&
            shown->pending_events() == 0 && !shown->busy())
          QCoreApplication::quit();
      });
      settle->start(50);
    } else {
      main_window->installEventFilter(&quit_on_frame);
    }
    window = std::move(main_window);
  }
  QApplication::exec();
  if (idle) std::printf("%ld\n", resident_kb());
  return 0;
}
