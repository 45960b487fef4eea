/*
 * Turns a list of sailings into table rows and keeps its own copies of the sailings, the journey
 * they are marked against and the wished keys. Every row carries its position in the sailings list
 * as payload, and the way back from a row to its sailing goes through that payload, not through
 * the row number. Filling also stores both texts of each wished row, so a blink picks one of them
 * without computing it again.
 */
#include "desktop/app/bookings/sailings_table.h"

#include <QBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>

#include "desktop/toolkit/table_columns.h"
#include "desktop/toolkit/table_manager.h"
#include "desktop/toolkit/table_model.h"
#include "desktop/toolkit/window_style.h"

namespace faehre::ui {
namespace {

constexpr int CONNECTION = 2;  // logical column of `connection`

QString q(const std::string& text) { return QString::fromStdString(text); }

const QStringList NORMAL_COLUMNS = {QStringLiteral("time"), QStringLiteral("connection")};
const QStringList EXPERT_COLUMNS = {QStringLiteral("time"), QStringLiteral("connection"),
                                    QStringLiteral("voyage"), QStringLiteral("status"),
                                    QStringLiteral("source")};

}  // namespace

// parent is dereferenced for its layout, so it must not be null. When that layout is not a box
// layout, the view is created but not placed in it.
SailingsTable::SailingsTable(QWidget* parent, const std::filesystem::path& layout_path)
    : QObject(parent) {
  view_ = new QTreeView(parent);
  view_->setObjectName(QStringLiteral("sailings_table"));
  view_->setRootIsDecorated(false);
  view_->setUniformRowHeights(true);
  view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  view_->setContextMenuPolicy(Qt::CustomContextMenu);
  model_ = set_table_columns(
      view_, {{QStringLiteral("time"), QStringLiteral("Abfahrt"), 100},
              {QStringLiteral("connection"), QStringLiteral("Verbindung / Kfz"), 360},
              {QStringLiteral("voyage"), QStringLiteral("Fahrtnummer"), 120},
              {QStringLiteral("status"), QStringLiteral("Status / Kfz"), 190},
              {QStringLiteral("source"), QStringLiteral("Quelle / Änderung"), 300}});
  configure_status_tags(view_);
  if (auto* box = qobject_cast<QBoxLayout*>(parent->layout())) box->addWidget(view_, 1);
  TableOptions options;
  options.table_id = QString::fromLatin1(BOOKINGS_TABLE_ID);
  options.layout_path = layout_path;
  manager_ = new TableManager(parent, view_, std::move(options));
  // The page scrolls, not the table: it is always as high as its rows.
  fit_height_to_rows(view_);
  // Room for one row until the first fill().
  fix_height_in_rows(view_, 1);
}

void SailingsTable::fill(const std::vector<Sailing>& sailings,
                         const std::optional<BookingJourney>& booking,
                         const std::set<bookings::WishKey>& wished) {
  // The members are set before the rows are built, because is_wished() reads wished_ and booking()
  // points into booking_.
  sailings_ = sailings;
  booking_ = booking;
  wished_ = wished;
  // Keys are payloads of the previous list; after a refill they would point at other sailings.
  wish_texts_.clear();
  std::vector<TableRow> rows;
  rows.reserve(sailings_.size());
  const BookingJourney* marked = this->booking();
  for (std::size_t i = 0; i < sailings_.size(); ++i) {
    const Sailing& sailing = sailings_[i];
    const bool wish = is_wished(sailing);
    const QString connection = bookings::connection_text(sailing, marked);
    const QString marked_text = wish ? connection + bookings::WISH_MARK : connection;
    TableRow row;
    row.values = {q(display_clock(sailing.departure_time)), marked_text, q(sailing.voyage_number),
                  bookings::status_text(sailing, marked), bookings::source_text(sailing)};
    row.tag = bookings::row_tag(sailing, marked, wish);
    // The position at fill time stays with the row, so the row finds its sailing whatever place it
    // has in the model.
    row.payload = static_cast<int>(i);
    if (wish) wish_texts_[static_cast<int>(i)] = {connection, marked_text};
    rows.push_back(std::move(row));
  }
  model_->set_rows(std::move(rows));
  // An empty list still gets the height of one row.
  fix_height_in_rows(view_, std::max(1, static_cast<int>(sailings_.size())));
}

void SailingsTable::clear() { fill({}, std::nullopt, {}); }

int SailingsTable::row_count() const { return model_->rowCount(); }

// Accepts an index in any column, since the payload is read from column 0 of the same row. A
// payload that is no number or lies outside sailings_ gives nullptr. The pointer goes into
// sailings_ and is valid only until the next fill() or clear().
const Sailing* SailingsTable::sailing_at(const QModelIndex& index) const {
  if (!index.isValid()) return nullptr;
  const QVariant payload =
      model_->data(model_->index(index.row(), 0, index.parent()), ROW_PAYLOAD_ROLE);
  bool ok = false;
  const int position = payload.toInt(&ok);
  if (!ok || position < 0 || position >= static_cast<int>(sailings_.size())) return nullptr;
  return &sailings_[static_cast<std::size_t>(position)];
}

// A sailing for which wish_key() gives no key never counts as wished.
bool SailingsTable::is_wished(const Sailing& sailing) const {
  const auto key = bookings::wish_key(sailing);
  return key && wished_.count(*key) > 0;
}

// Rows without a sailing are skipped, so the result can be shorter than the selection. The
// pointers end with the next fill().
std::vector<const Sailing*> SailingsTable::selected_sailings() const {
  std::vector<const Sailing*> out;
  for (const QModelIndex& index : view_->selectionModel()->selectedRows()) {
    if (const Sailing* sailing = sailing_at(index)) out.push_back(sailing);
  }
  return out;
}

// Gathers the matching rows first and applies them in one call, which replaces the old selection.
// The Rows flag widens each column 0 index to its whole row. Empty keys, or keys without a
// matching row, clear the selection.
void SailingsTable::select_keys(const std::set<bookings::WishKey>& keys) {
  QItemSelection selection;
  for (int row = 0; row < model_->rowCount(); ++row) {
    const QModelIndex index = model_->index(row, 0);
    const Sailing* sailing = sailing_at(index);
    const auto key = sailing != nullptr ? bookings::wish_key(*sailing) : std::nullopt;
    if (key && keys.count(*key) > 0) selection.select(index, index);
  }
  view_->selectionModel()->select(selection,
                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Rows carry all five values in either mode, so a switch needs no new fill().
void SailingsTable::apply_operating_mode(bool expert) {
  manager_->set_displayed_columns(expert ? EXPERT_COLUMNS : NORMAL_COLUMNS);
  manager_->set_control_visibility(expert, expert, expert);
}

// Each pass rebuilds wish_texts_ from the rows it meets, so entries whose row has left the model
// drop out and wished_rows() shrinks with them. With entries 0 and 4 and no row left for 4, only 0
// stays.
void SailingsTable::blink(bool on) {
  std::map<int, std::pair<QString, QString>> still;
  for (int row = 0; row < model_->rowCount(); ++row) {
    const QModelIndex index = model_->index(row, 0);
    const int position = model_->data(index, ROW_PAYLOAD_ROLE).toInt();
    const auto it = wish_texts_.find(position);
    if (it == wish_texts_.end()) continue;
    model_->set_value(index, CONNECTION, on ? it->second.second : it->second.first);
    still.insert(*it);
  }
  wish_texts_ = std::move(still);
}

}  // namespace faehre::ui
