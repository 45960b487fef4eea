#pragma once
// The rows of a data table: a tree of rows, each with its own text (the tree
// column) and its values in configured-column order. Views only show it; the
// table manager sorts it in one pass.

#include <QAbstractItemModel>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <vector>

class QAbstractItemView;

namespace faehre::ui {

struct TableColumn;

// One row to put into the model, with its child rows.
struct TableRow {
  QString text = {};        // the tree column
  QStringList values = {};  // configured columns; missing values read as empty
  QString tag = {};         // one of the status tags, or empty
  QVariant payload = {};    // what the page needs to find its record again
  std::vector<TableRow> children = {};
};

class TableModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  explicit TableModel(QObject* parent = nullptr);
  ~TableModel() override;

  // The tree column and the configured columns; drops all rows.
  void set_columns(const std::vector<TableColumn>& columns, const QString& tree_heading = {});
  int configured_count() const { return static_cast<int>(ids_.size()); }

  // Replaces every row in one reset.
  void set_rows(std::vector<TableRow> rows);
  void clear() { set_rows({}); }
  // Appends one row below parent (top level when invalid); returns its index.
  QModelIndex append_row(TableRow row, const QModelIndex& parent = {});
  void remove_row(const QModelIndex& index);
  void set_value(const QModelIndex& index, int logical, const QString& text);
  void set_tag(const QModelIndex& index, const QString& tag);

  // The text of a cell: column 0 is the row's own text.
  const QString& cell(const QModelIndex& index, int logical) const;
  // Every row in depth-first order, each parent before its children.
  std::vector<QModelIndex> rows_in_order(int limit = -1) const;

  // New orders of the children of some parents, applied in one layout change;
  // order[i] is the current position of the row that moves to position i.
  struct ChildOrder {
    QModelIndex parent;
    std::vector<int> order;
  };
  void reorder(const std::vector<ChildOrder>& orders);

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                     int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  struct Node;
  Node* node_of(const QModelIndex& index) const;
  QModelIndex index_of(Node* node, int column = 0) const;
  static std::unique_ptr<Node> build(TableRow&& row, Node* parent, int position);

  std::unique_ptr<Node> root_;
  QStringList ids_;       // configured columns, logical 1..n
  QStringList headings_;  // logical 0..n
  QVector<QVariant> alignments_;
};

// The model behind a table view; nullptr when it has another.
TableModel* table_model(const QAbstractItemView* view);

}  // namespace faehre::ui
