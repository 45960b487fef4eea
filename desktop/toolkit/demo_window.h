#pragma once
// A window that shows every piece of the toolkit at once: the header band, a
// managed table with tags, help bubbles, F1 help and the standard dialogs. The
// demo program and the render test build it; a person looks at the result.

#include <QWidget>
#include <filesystem>

class QTreeView;

namespace faehre::ui {

class TableManager;

struct DemoWindow {
  QWidget* window = nullptr;  // owned by the caller
  QTreeView* table = nullptr;
  TableManager* manager = nullptr;
};

// rows: data rows of the table (enough for a vertical scroll bar from about 20).
DemoWindow build_demo_window(const std::filesystem::path& layout_file, int rows = 6);

}  // namespace faehre::ui
