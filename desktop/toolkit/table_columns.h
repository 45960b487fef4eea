#pragma once
// How a table's columns are described on a tree view with a TableModel:
// logical column 0 is the tree column (each row's own text), the configured
// columns follow in their configured order. Column ids are header data.

#include <QString>
#include <vector>

class QTreeView;

namespace faehre::ui {

class TableModel;

inline constexpr int COLUMN_ID_ROLE = 0x0100 + 40;  // Qt::UserRole + 40
inline constexpr int ROW_TAG_ROLE = 0x0100 + 41;
inline constexpr int ROW_PAYLOAD_ROLE = 0x0100 + 42;
inline constexpr const char* TREE_COLUMN_ID = "#0";

struct TableColumn {
  QString id;
  QString heading;
  int width = 100;
};

// Sets up the tree column and the configured columns on the view's TableModel
// (one is created for a view without one); the tree column is shown only when
// show_tree is set. Returns the model.
TableModel* set_table_columns(QTreeView* tree, const std::vector<TableColumn>& columns,
                              bool show_tree = false, const QString& tree_heading = {});

// The id of a logical column (TREE_COLUMN_ID for column 0).
QString column_id(const QTreeView* tree, int logical);

// The heading text of a logical column, its id when the text is empty.
QString column_heading(const QTreeView* tree, int logical);

}  // namespace faehre::ui
