#pragma once
// How a table's columns are described on a QTreeWidget: logical column 0 is
// the tree column (each row's own text), the configured columns follow in
// their configured order. Column ids are kept in the header item.

#include <QString>
#include <vector>

class QTreeWidget;
class QTreeWidgetItem;

namespace faehre::ui {

inline constexpr int COLUMN_ID_ROLE = 0x0100 + 40;  // Qt::UserRole + 40
inline constexpr int ROW_TAG_ROLE = 0x0100 + 41;
inline constexpr const char* TREE_COLUMN_ID = "#0";

struct TableColumn {
  QString id;
  QString heading;
  int width = 100;
};

// Sets up the tree column and the configured columns; the tree column is shown
// only when show_tree is set.
void set_table_columns(QTreeWidget* tree, const std::vector<TableColumn>& columns,
                       bool show_tree = false, const QString& tree_heading = {});

// The id of a logical column (TREE_COLUMN_ID for column 0).
QString column_id(const QTreeWidget* tree, int logical);

// The heading text of a logical column, its id when the text is empty.
QString column_heading(const QTreeWidget* tree, int logical);

// Gives a row one of the tags of configure_status_tags.
void set_row_tag(QTreeWidgetItem* item, const QString& tag);

}  // namespace faehre::ui
