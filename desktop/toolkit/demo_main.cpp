// The toolkit's demo window as a program, for a person (or scripts/desktop-shots)
// to try the widgets in a real X server.
#include <QApplication>
#include <QTemporaryDir>

#include "desktop/toolkit/demo_window.h"
#include "desktop/toolkit/window_style.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  faehre::ui::load_german_qt_translation();
  faehre::ui::configure_windows_style();
  int rows = 200;
  int width = 1280;
  int height = 800;
  const QStringList args = QApplication::arguments();
  for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == QLatin1String("--rows")) rows = args[i + 1].toInt();
    if (args[i] == QLatin1String("--size")) {
      const QStringList parts = args[i + 1].split(QLatin1Char('x'));
      if (parts.size() == 2) {
        width = parts[0].toInt();
        height = parts[1].toInt();
      }
    }
  }
  // The layout of a demo run is thrown away with it.
  QTemporaryDir folder;
  faehre::ui::DemoWindow demo =
      faehre::ui::build_demo_window((folder.path() + "/table_layout.json").toStdString(), rows);
  demo.window->move(0, 0);
  demo.window->resize(width, height);
  demo.window->show();
  const int status = QApplication::exec();
  delete demo.window;
  return status;
}
