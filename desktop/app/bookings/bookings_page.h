#pragma once
// The page "Gebuchte Fahrten": booking cards, travel calendar, the sailings
// table of the selected journey and the wishing of full sailings.

#include <QMenu>
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/booking_store.h"
#include "core/timetable_store.h"

class QGridLayout;
class QGroupBox;
class QLabel;

class QPushButton;
class QScrollArea;

namespace faehre::ui {

class WindowServices;
class BookingCards;
class TravelCalendar;
class SailingsTable;
class TableManager;

class BookingsPage : public QWidget {
  Q_OBJECT

 public:
  explicit BookingsPage(WindowServices& window, QWidget* parent = nullptr);
  // With the table layout file at layout_path (tests, demos).
  BookingsPage(WindowServices& window, QWidget* parent, const std::filesystem::path& layout_path);
  ~BookingsPage() override;

  // Re-reads the stored bookings, keeping the selected journey.
  void refresh_bookings();
  // Columns of the sailings table for the operating mode.
  void apply_operating_mode(bool expert);
  // The once-a-second blink of wished sailings and the active calendar day.
  void blink();
  // The top slot where the settings page puts the account setup panel while
  // no personal account is stored. It has a vertical layout; while it holds
  // no shown widget it takes no room.
  QWidget* account_panel_slot();

  void select_booking_index(int index, bool online);
  void select_previous_booking();
  void select_next_booking();
  void refresh_selected_booking();
  void add_selected_watch();
  void show_booking_context_menu(const QPoint& position);

  // Gateway work of the timetable refresh; tests point it at the simulator.
  void set_gateway_options(GatewayWorkOptions options) { gateway_options_ = std::move(options); }

  // What the page shows, for tests and the window.
  const std::vector<BookingJourney>& bookings() const { return bookings_; }
  int current_index() const { return index_; }
  const std::optional<BookingJourney>& current_booking() const { return current_; }
  SailingsTable& sailings_table() const { return *table_; }
  TableManager* table_manager() const;
  BookingCards* cards() const { return cards_; }
  TravelCalendar* calendar() const { return calendar_; }
  QScrollArea* scroll_area() const { return scroll_; }
  QPushButton* wish_button() const { return wish_button_; }
  QMenu* context_menu() const { return menu_; }
  bool blink_phase() const { return blink_on_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build(const std::filesystem::path& layout_path);
  void build_intro(QWidget* content);
  void build_selector(QWidget* content);
  void build_journey_block(QWidget* content);
  void build_actions(QWidget* block);

  void layout_intro(int width);
  void layout_selector(int width);
  void layout_summary(int canvas_width);
  void layout_actions(int width);
  void update_slot_visibility();
  bool scroll_by_wheel(QObject* watched, QEvent* event);

  void rebuild_strip();
  void rebuild_calendar();
  void reset_disclaimer();
  void insert_sailings(const std::vector<Sailing>& sailings,
                       const std::optional<BookingJourney>& booking, bool announce);
  void show_stored_sailings(const BookingJourney& journey);
  void open_timetable(const BookingJourney& journey);
  void timetable_refreshed(const BookingJourney& started_for, std::vector<Sailing> sailings);
  void update_wish_button();
  std::vector<const Sailing*> wishable_selection() const;
  std::filesystem::path database() const;

  WindowServices& window_;
  GatewayWorkOptions gateway_options_;

  std::vector<BookingJourney> bookings_;
  int index_ = 0;
  std::optional<BookingJourney> current_;
  bool blink_on_ = true;
  bool strip_rebuild_pending_ = false;

  QScrollArea* scroll_ = nullptr;
  QWidget* content_ = nullptr;
  QWidget* account_panel_slot_ = nullptr;
  QWidget* intro_row_ = nullptr;
  QLabel* intro_label_ = nullptr;
  QPushButton* wish_button_ = nullptr;
  QWidget* selector_row_ = nullptr;
  QPushButton* previous_button_ = nullptr;
  QPushButton* next_button_ = nullptr;
  BookingCards* cards_ = nullptr;
  QLabel* count_label_ = nullptr;
  QGroupBox* block_ = nullptr;
  QWidget* summary_ = nullptr;
  QLabel* route_label_ = nullptr;
  QLabel* date_label_ = nullptr;
  QLabel* time_label_ = nullptr;
  TravelCalendar* calendar_ = nullptr;
  QLabel* disclaimer_ = nullptr;
  SailingsTable* table_ = nullptr;
  QWidget* action_row_ = nullptr;
  std::vector<QPushButton*> action_buttons_;
  QPointer<QMenu> menu_;
};

}  // namespace faehre::ui
