#pragma once
// The program's application object: a failure that escapes an event handler
// of a page is logged and reported in the main window instead of ending the
// program.

#include <QApplication>

namespace faehre::ui {

class ReserviererApp;

class GuardedApplication : public QApplication {
 public:
  GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

  void set_window(ReserviererApp* window) { window_ = window; }
  bool notify(QObject* receiver, QEvent* event) override;

 private:
  ReserviererApp* window_ = nullptr;
};

}  // namespace faehre::ui
