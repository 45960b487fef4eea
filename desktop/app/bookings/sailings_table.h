#pragma once
// The timetable of the selected route day: five columns, one row per
// sailing, tagged by booking, wish and status; wished rows blink their mark.

#include <QObject>
#include <QTreeView>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "core/booking_store.h"
#include "core/timetable_store.h"
#include "desktop/app/bookings/bookings_rules.h"

namespace faehre::ui {

class TableManager;
class TableModel;

inline constexpr const char* BOOKINGS_TABLE_ID = "reservierer_bookings";

class SailingsTable : public QObject {
  Q_OBJECT

 public:
  // Builds the table inside parent's box layout; the manager's button row
  // goes directly above it.
  SailingsTable(QWidget* parent, const std::filesystem::path& layout_path);

  QTreeView* view() const { return view_; }
  TableManager* manager() const { return manager_; }

  // Replaces all rows; booking is the journey the rows are marked against.
  void fill(const std::vector<Sailing>& sailings, const std::optional<BookingJourney>& booking,
            const std::set<bookings::WishKey>& wished);
  void clear();
  int row_count() const;

  // The journey the rows were marked against.
  const std::optional<BookingJourney>& marked_for() const { return booking_; }
  const BookingJourney* booking() const { return booking_ ? &*booking_ : nullptr; }

  // The sailing of a row, by its payload; nullptr for anything else.
  const Sailing* sailing_at(const QModelIndex& index) const;
  bool is_wished(const Sailing& sailing) const;
  // The selected rows' sailings in selection order.
  std::vector<const Sailing*> selected_sailings() const;
  // Selects the rows of these departures.
  void select_keys(const std::set<bookings::WishKey>& keys);

  // Columns for the operating mode.
  void apply_operating_mode(bool expert);
  // Wished rows show their mark when on, hide it when off.
  void blink(bool on);
  int wished_rows() const { return static_cast<int>(wish_texts_.size()); }

 private:
  QTreeView* view_ = nullptr;
  TableModel* model_ = nullptr;
  TableManager* manager_ = nullptr;
  std::vector<Sailing> sailings_;  // by row payload
  std::optional<BookingJourney> booking_;
  std::set<bookings::WishKey> wished_;
  // Row payload → (text without mark, text with mark).
  std::map<int, std::pair<QString, QString>> wish_texts_;
};

}  // namespace faehre::ui
