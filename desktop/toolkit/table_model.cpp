/*
 * Holds a table's rows as a tree of heap nodes and serves it to Qt views through the item model
 * interface. A hidden root node owns the top-level rows, and a model index carries a pointer to
 * its node, so lookups go straight to the node and back up through its parent pointer. Columns are
 * set first, since doing so discards all rows; rows are then replaced, appended, removed or
 * reordered, with each change announced to the views. Logical column 0 is the tree text and the
 * configured columns follow from 1, so column n reads entry n - 1 of a row's values.
 */
#include "desktop/toolkit/table_model.h"

#include <QAbstractItemView>

#include "desktop/toolkit/table_columns.h"

namespace faehre::ui {

// One row, which owns its child rows; erasing it frees its whole subtree. The parent pointer does
// not own, and stays valid when siblings are moved because only the owning pointers change place.
struct TableModel::Node {
  QString text;
  QStringList values;
  QString tag;
  QVariant payload;
  Node* parent = nullptr;
  int position = 0;  // index within the parent's children, kept current by every change
  std::vector<std::unique_ptr<Node>> children;

  // Restores the positions from the given index on; rows before it must still be right. Indexes
  // are built from these positions, so a stale one would point views at the wrong row.
  void renumber(std::size_t from = 0) {
    for (std::size_t i = from; i < children.size(); ++i)
      children[i]->position = static_cast<int>(i);
  }
};

TableModel::TableModel(QObject* parent) : QAbstractItemModel(parent), root_(new Node) {
  headings_ << QString();
  alignments_ << QVariant();
}

// Defined here because destroying the root needs the complete Node type.
TableModel::~TableModel() = default;

// Builds the whole subtree recursively before the caller attaches it, consuming the strings and
// children of the given row.
std::unique_ptr<TableModel::Node> TableModel::build(TableRow&& row, Node* parent, int position) {
  auto node = std::make_unique<Node>();
  node->text = std::move(row.text);
  node->values = std::move(row.values);
  node->tag = std::move(row.tag);
  node->payload = std::move(row.payload);
  node->parent = parent;
  node->position = position;
  node->children.reserve(row.children.size());
  int child_position = 0;
  for (TableRow& child : row.children)
    node->children.push_back(build(std::move(child), node.get(), child_position++));
  return node;
}

// A full reset that also drops the rows and alignments. The headings get one entry more than the
// ids, for the tree column in front.
void TableModel::set_columns(const std::vector<TableColumn>& columns, const QString& tree_heading) {
  beginResetModel();
  root_ = std::make_unique<Node>();
  ids_.clear();
  headings_ = QStringList{tree_heading};
  for (const TableColumn& column : columns) {
    ids_ << column.id;
    headings_ << column.heading;
  }
  alignments_ = QVector<QVariant>(headings_.size());
  endResetModel();
}

void TableModel::set_rows(std::vector<TableRow> rows) {
  // Removal and insertion instead of a reset: a reset makes the heading forget
  // hidden columns and widths.
  if (!root_->children.empty()) {
    beginRemoveRows(QModelIndex(), 0, static_cast<int>(root_->children.size()) - 1);
    root_->children.clear();
    endRemoveRows();
  }
  // With no rows the last inserted position would be -1, which is not a valid range to announce.
  if (rows.empty()) return;
  beginInsertRows(QModelIndex(), 0, static_cast<int>(rows.size()) - 1);
  root_->children.reserve(rows.size());
  int position = 0;
  for (TableRow& row : rows)
    root_->children.push_back(build(std::move(row), root_.get(), position++));
  endInsertRows();
}

QModelIndex TableModel::append_row(TableRow row, const QModelIndex& parent) {
  Node* owner = parent.isValid() ? node_of(parent) : root_.get();
  const int position = static_cast<int>(owner->children.size());
  // Children hang only below column 0, so a parent index from another column is first moved there.
  beginInsertRows(parent.isValid() ? parent.siblingAtColumn(0) : QModelIndex(), position, position);
  owner->children.push_back(build(std::move(row), owner, position));
  endInsertRows();
  return index_of(owner->children.back().get());
}

void TableModel::remove_row(const QModelIndex& index) {
  Node* node = node_of(index);
  if (node == nullptr) return;
  Node* owner = node->parent;
  // Copied out because the erase below destroys the node.
  const int position = node->position;
  beginRemoveRows(parent(index), position, position);
  owner->children.erase(owner->children.begin() + position);
  owner->renumber(static_cast<std::size_t>(position));
  endRemoveRows();
}

// Ignores a foreign index or a column out of range. A row may hold fewer values than there are
// columns: writing column 3 of a row with one value pads it to three, then sets entry 2.
void TableModel::set_value(const QModelIndex& index, int logical, const QString& text) {
  Node* node = node_of(index);
  if (node == nullptr || logical < 0 || logical > configured_count()) return;
  if (logical == 0) {
    node->text = text;
  } else {
    while (node->values.size() < logical) node->values << QString();
    node->values[logical - 1] = text;
  }
  const QModelIndex cell = index_of(node, logical);
  emit dataChanged(cell, cell, {Qt::DisplayRole});
}

void TableModel::set_tag(const QModelIndex& index, const QString& tag) {
  Node* node = node_of(index);
  if (node == nullptr) return;
  node->tag = tag;
  // No roles are named, which tells views that anything in the row may have changed.
  emit dataChanged(index_of(node, 0), index_of(node, configured_count()));
}

// Returns a reference into the node, so it must not be kept across a change of the row. Missing
// trailing values read as empty text.
const QString& TableModel::cell(const QModelIndex& index, int logical) const {
  static const QString empty;
  const Node* node = node_of(index);
  if (node == nullptr) return empty;
  if (logical == 0) return node->text;
  if (logical < 1 || logical > node->values.size()) return empty;
  return node->values[logical - 1];
}

// Lists each row before its children. A negative limit means no limit; with rows A (child A1) and
// B, a limit of 2 gives A and A1.
std::vector<QModelIndex> TableModel::rows_in_order(int limit) const {
  std::vector<QModelIndex> out;
  // Depth first without recursion: a stack of (node, next child).
  std::vector<std::pair<const Node*, std::size_t>> stack{{root_.get(), 0}};
  while (!stack.empty()) {
    if (limit >= 0 && static_cast<int>(out.size()) >= limit) break;
    auto& [node, next] = stack.back();
    if (next >= node->children.size()) {
      stack.pop_back();
      continue;
    }
    // The counter advances before the push below, which may reallocate the stack and invalidate
    // both references.
    Node* child = node->children[next++].get();
    out.push_back(createIndex(child->position, 0, child));
    stack.emplace_back(child, 0);
  }
  return out;
}

// Each order lists old positions in their new sequence: A, B, C with {2, 0, 1} becomes C, A, B.
// Only the length is checked, so every position must occur exactly once.
void TableModel::reorder(const std::vector<ChildOrder>& orders) {
  QList<QPersistentModelIndex> parents;
  for (const ChildOrder& entry : orders) parents << QPersistentModelIndex(entry.parent);
  emit layoutAboutToBeChanged(parents, QAbstractItemModel::VerticalSortHint);
  // Read after the signal above, because views may create persistent indexes in response to it.
  const QModelIndexList before = persistentIndexList();
  for (const ChildOrder& entry : orders) {
    // Found by pointer rather than row number, so a parent already moved by an earlier entry is
    // still the right one.
    Node* owner = entry.parent.isValid() ? node_of(entry.parent) : root_.get();
    if (owner == nullptr || entry.order.size() != owner->children.size()) continue;
    std::vector<std::unique_ptr<Node>> sorted;
    sorted.reserve(entry.order.size());
    for (int from : entry.order)
      sorted.push_back(std::move(owner->children[static_cast<std::size_t>(from)]));
    owner->children = std::move(sorted);
    owner->renumber();
  }
  // Selection, current row and expansion are persistent indexes; they follow their rows.
  QModelIndexList after;
  after.reserve(before.size());
  for (const QModelIndex& old : before) {
    // The old row number is outdated by now, but the node pointer still names the same row and
    // gives its new position.
    Node* node = static_cast<Node*>(old.internalPointer());
    after << createIndex(node->position, old.column(), node);
  }
  // Must precede the final signal, on which views read their persistent indexes again.
  changePersistentIndexList(before, after);
  emit layoutChanged(parents, QAbstractItemModel::VerticalSortHint);
}

// Rejects indexes of other models, such as a proxy, whose internal pointer would not be a Node.
TableModel::Node* TableModel::node_of(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != this) return nullptr;
  return static_cast<Node*>(index.internalPointer());
}

// The root yields an invalid index, which is how Qt denotes the parent of top-level rows.
QModelIndex TableModel::index_of(Node* node, int column) const {
  if (node == nullptr || node == root_.get()) return {};
  return createIndex(node->position, column, node);
}

QModelIndex TableModel::index(int row, int column, const QModelIndex& parent) const {
  const Node* owner = parent.isValid() ? node_of(parent) : root_.get();
  if (owner == nullptr || row < 0 || column < 0 || column >= columnCount() ||
      row >= static_cast<int>(owner->children.size()))
    return {};
  return createIndex(row, column, owner->children[static_cast<std::size_t>(row)].get());
}

QModelIndex TableModel::parent(const QModelIndex& child) const {
  const Node* node = node_of(child);
  if (node == nullptr) return {};
  return index_of(node->parent);
}

// Zero for any column but the first, so that a row's children are not reported once per column.
int TableModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() && parent.column() != 0) return 0;
  const Node* owner = parent.isValid() ? node_of(parent) : root_.get();
  return owner == nullptr ? 0 : static_cast<int>(owner->children.size());
}

int TableModel::columnCount(const QModelIndex&) const { return static_cast<int>(headings_.size()); }

QVariant TableModel::data(const QModelIndex& index, int role) const {
  const Node* node = node_of(index);
  if (node == nullptr) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return cell(index, index.column());
    // Tag and payload belong to the row, so every column returns the same ones.
    case ROW_TAG_ROLE:
      return node->tag;
    case ROW_PAYLOAD_ROLE:
      return node->payload;
    default:
      return {};
  }
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
  switch (role) {
    case Qt::DisplayRole:
      return headings_[section];
    case COLUMN_ID_ROLE:
      return section == 0 ? QString::fromLatin1(TREE_COLUMN_ID) : ids_[section - 1];
    case Qt::TextAlignmentRole:
      return alignments_[section];
    default:
      return {};
  }
}

bool TableModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                               int role) {
  if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return false;
  if (role == Qt::TextAlignmentRole)
    alignments_[section] = value;
  else if (role == Qt::DisplayRole || role == Qt::EditRole)
    headings_[section] = value.toString();
  else
    return false;
  emit headerDataChanged(orientation, section, section);
  return true;
}

Qt::ItemFlags TableModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// Null when the view has no model or shows one of another type.
TableModel* table_model(const QAbstractItemView* view) {
  return view == nullptr ? nullptr : qobject_cast<TableModel*>(view->model());
}

}  // namespace faehre::ui
