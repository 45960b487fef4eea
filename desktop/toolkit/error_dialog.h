#pragma once
// A modal error window whose whole message can be copied, for texts that a
// user may need to pass on.

#include <QString>

class QWidget;

namespace faehre::ui {

// The program's main window: the first top-level main window, else the active
// window; nullptr without any window.
QWidget* main_window();

// Blocks until the window is closed. Without parent the main window is used;
// with neither, throws std::runtime_error carrying the message.
void show_copyable_error(const QString& title, const QString& message, QWidget* parent = nullptr);

}  // namespace faehre::ui
