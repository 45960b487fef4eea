// The toolkit's demo window as a program, for a person (or scripts/desktop-shots)
// to try the widgets in a real X server.
#include <QApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <cstdio>

#include "desktop/toolkit/demo_window.h"
#include "desktop/toolkit/table_manager.h"
#include "desktop/toolkit/window_style.h"

namespace {

// One line "name x y width height" in screen pixels, so a driving script
// (xdotool) knows where to point.
void print_place(const char* name, const QWidget* widget, QRect rect) {
  const qreal ratio = widget->devicePixelRatioF();
  const QPoint origin = widget->mapToGlobal(rect.topLeft());
  std::printf("%s %d %d %d %d\n", name, qRound(origin.x() * ratio), qRound(origin.y() * ratio),
              qRound(rect.width() * ratio), qRound(rect.height() * ratio));
}

void print_places(const faehre::ui::DemoWindow& demo) {
  for (const char* key : {"columns", "widths", "details", "export"})
    if (QPushButton* button = demo.manager->button(QString::fromLatin1(key)))
      print_place(key, button, button->rect());
  for (const char* name : {"show_error", "ask", "search"})
    if (auto* widget = demo.window->findChild<QWidget*>(QString::fromLatin1(name)))
      print_place(name, widget, widget->rect());
  const QHeaderView* header = demo.table->header();
  print_place(
      "heading_date", header->viewport(),
      QRect(header->sectionViewportPosition(1), 0, header->sectionSize(1), header->height()));
  print_place(
      "heading_ship", header->viewport(),
      QRect(header->sectionViewportPosition(3), 0, header->sectionSize(3), header->height()));
  print_place("rows", demo.table->viewport(), demo.table->viewport()->rect());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  faehre::ui::load_german_qt_translation();
  faehre::ui::configure_windows_style();
  int rows = 200;
  int width = 1280;
  int height = 800;
  const QStringList args = QApplication::arguments();
  for (qsizetype i = 1; i + 1 < args.size(); ++i) {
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
  // In a scroll area, as a page of the program: a narrow window scrolls
  // instead of growing past the screen.
  QScrollArea frame;
  frame.setWindowTitle(demo.window->windowTitle());
  frame.setWindowIcon(demo.window->windowIcon());
  frame.setWidgetResizable(true);
  frame.setFrameShape(QFrame::NoFrame);
  frame.setWidget(demo.window);
  frame.move(0, 0);
  frame.resize(width, height);
  frame.show();
  if (args.contains(QLatin1String("--print-places")))
    QTimer::singleShot(600, demo.window, [&demo] { print_places(demo); });
  return QApplication::exec();
}
