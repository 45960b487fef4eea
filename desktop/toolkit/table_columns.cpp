#include "desktop/toolkit/table_columns.h"

#include <QHeaderView>
#include <QTreeWidget>

namespace faehre::ui {

void set_table_columns(QTreeWidget* tree, const std::vector<TableColumn>& columns, bool show_tree,
                       const QString& tree_heading) {
  tree->setColumnCount(static_cast<int>(columns.size()) + 1);
  QTreeWidgetItem* header = tree->headerItem();
  header->setText(0, tree_heading);
  header->setData(0, COLUMN_ID_ROLE, QString::fromLatin1(TREE_COLUMN_ID));
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const int logical = static_cast<int>(i) + 1;
    header->setText(logical, columns[i].heading);
    header->setData(logical, COLUMN_ID_ROLE, columns[i].id);
    tree->header()->resizeSection(logical, columns[i].width);
  }
  tree->setColumnHidden(0, !show_tree);
}

QString column_id(const QTreeWidget* tree, int logical) {
  if (logical == 0) return QString::fromLatin1(TREE_COLUMN_ID);
  return tree->headerItem()->data(logical, COLUMN_ID_ROLE).toString();
}

QString column_heading(const QTreeWidget* tree, int logical) {
  QString text = tree->headerItem()->text(logical);
  return text.isEmpty() ? column_id(tree, logical) : text;
}

void set_row_tag(QTreeWidgetItem* item, const QString& tag) { item->setData(0, ROW_TAG_ROLE, tag); }

}  // namespace faehre::ui
