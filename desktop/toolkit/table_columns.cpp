#include "desktop/toolkit/table_columns.h"

#include <QHeaderView>
#include <QTreeView>

#include "desktop/toolkit/table_model.h"

namespace faehre::ui {

TableModel* set_table_columns(QTreeView* tree, const std::vector<TableColumn>& columns,
                              bool show_tree, const QString& tree_heading) {
  TableModel* model = table_model(tree);
  if (model == nullptr) {
    model = new TableModel(tree);
    model->set_columns(columns, tree_heading);
    tree->setModel(model);
  } else {
    model->set_columns(columns, tree_heading);
  }
  // Hidden before the widths are set: the other order leaves the heading
  // placing column 1 after the hidden tree column's old width.
  tree->setColumnHidden(0, !show_tree);
  for (std::size_t i = 0; i < columns.size(); ++i)
    tree->header()->resizeSection(static_cast<int>(i) + 1, columns[i].width);
  // Every row is as high as the style says; the view need not ask each one.
  tree->setUniformRowHeights(true);
  return model;
}

QString column_id(const QTreeView* tree, int logical) {
  if (logical == 0) return QString::fromLatin1(TREE_COLUMN_ID);
  return tree->model()->headerData(logical, Qt::Horizontal, COLUMN_ID_ROLE).toString();
}

QString column_heading(const QTreeView* tree, int logical) {
  QString text = tree->model()->headerData(logical, Qt::Horizontal, Qt::DisplayRole).toString();
  return text.isEmpty() ? column_id(tree, logical) : text;
}

}  // namespace faehre::ui
