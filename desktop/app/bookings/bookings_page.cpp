/*
 * Builds the bookings page and keeps its labels, card strip, calendar and table in step with one
 * selected journey. refresh_bookings loads the bookings, and select_booking_index makes one of
 * them current and shows its stored timetable. If asked to, it goes on to open_timetable, which
 * leaves the online read to the window's worker; timetable_refreshed receives the result. Both the
 * stored and the fetched sailings reach the table through insert_sailings, which also reads the
 * watches anew. Resize events caught in eventFilter drive the layout methods, which rearrange
 * existing widgets and do not create new ones.
 */
#include "desktop/app/bookings/bookings_page.h"

#include <QApplication>
#include <QChildEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <chrono>
#include <exception>
#include <functional>

#include "core/booked_checks.h"
#include "core/harbors.h"
#include "core/paths.h"
#include "desktop/app/bookings/booking_cards.h"
#include "desktop/app/bookings/bookings_rules.h"
#include "desktop/app/bookings/sailings_table.h"
#include "desktop/app/bookings/travel_calendar.h"
#include "desktop/app/window_services.h"
#include "desktop/toolkit/table_manager.h"
#include "desktop/toolkit/tooltips.h"
#include "desktop/toolkit/window_style.h"
#include "watch/availability_watches.h"

namespace faehre::ui {
namespace {

namespace fs = std::filesystem;

const QString TITLE = QStringLiteral("Kojenwacht");
const QString NO_JOURNEY = QStringLiteral("Keine gebuchte Fahrt ausgewählt");
const QString DISCLAIMER = QStringLiteral("Abfahrtszeiten und Verfügbarkeitsangaben ohne Gewähr.");
// update_wish_button swaps these two texts on the same button, depending on whether the selected
// rows are already watched.
const QString WISH = QStringLiteral("Markierte als Kojenwacht");
const QString UNWISH = QStringLiteral("Markierte Kojenwacht entfernen");
const QString BAD_DATE =
    QStringLiteral("Das Abfahrtsdatum dieser gebuchten Fahrt ist kein gültiges Datum.");

const char* const WISH_TOOLTIP =
    "Markiert die ausgewählte besetzte Fahrplan-Abfahrt als Kojenwacht. Ist sie bereits markiert, "
    "entfernt derselbe Knopf die Kojenwacht wieder. Freie und bereits gebuchte Abfahrten können "
    "nicht markiert werden.";
const char* const DISCLAIMER_TOOLTIP =
    "Die angezeigten Abfahrtszeiten sind eine Momentaufnahme einer lesenden Browserabfrage. Datum "
    "und Uhrzeit nennen den gespeicherten Datenstand; verbindlich sind nur die aktuellen Angaben "
    "der W.D.R.";
const char* const CHECK_TOOLTIP =
    "Prüft nur die Fahrpläne der gespeicherten gebuchten Verbindungstage. Währenddessen werden "
    "Prozent, Restzeit und erwartetes Ende eingeblendet.";
const char* const REFRESH_TOOLTIP =
    "Liest gebuchte Fahrten, Kojenwachten und Aufgaben neu aus der lokalen Datenbank. Online wird "
    "dabei nichts gebucht, geändert oder storniert.";
const char* const UPDATE_TOOLTIP =
    "Aktualisiert nur den Fahrplan der oben ausgewählten Buchung. Online gelesen wird höchstens "
    "alle 10 Minuten; dazwischen erscheint sofort der gespeicherte Fahrplan.";

QString q(const std::string& text) { return QString::fromStdString(text); }

// A wrapping label whose height fits the width it really gets: layouts ask
// for the height at the cell's width even when the label's maximum width,
// its wrap length, is narrower, and the last line would be cut off.
class WrapLabel : public QLabel {
 public:
  using QLabel::QLabel;
  int heightForWidth(int width) const override {
    // In a cell 1200 pixels wide, a label with a wrap length of 1000 reports the height for 1000.
    return QLabel::heightForWidth(std::min(width, maximumWidth()));
  }
};

// Maximum width of a wrapping label, as the window-wide re-wrapping reads it.
void set_wrap(QLabel* label, int width) {
  label->setWordWrap(true);
  label->setMaximumWidth(width);
}

// If the local date text cannot be parsed, the day of the system clock counts instead. That one is
// in UTC and can differ from the local day around midnight.
Day today() {
  const auto now = std::chrono::system_clock::now();
  return parse_iso_day(local_iso_day(now))
      .value_or(Day{std::chrono::floor<std::chrono::days>(now)});
}

// Day and harbour codes of a journey; codes stay empty when a name is unknown.
struct RouteDay {
  // Empty when the stored departure date cannot be read. Callers test it before they use the day.
  std::optional<Day> day;
  std::string origin;
  std::string destination;
  bool known() const { return !origin.empty() && !destination.empty(); }
};

RouteDay route_day_of(const BookingJourney& journey) {
  return {parse_iso_day(journey.departure_date), harbor_code_from_name(journey.origin_name),
          harbor_code_from_name(journey.destination_name)};
}

std::set<bookings::WishKey> wished_keys(const std::string& installation_id, const fs::path& db) {
  std::set<bookings::WishKey> keys;
  for (const WatchedDeparture& watch : watched_departure_keys(installation_id, db)) {
    // The key holds the departure as a number of minutes, not as text. A watch whose time yields
    // no number is left out and so marks no row.
    if (const auto minute = clock_minutes(watch.departure_time)) {
      keys.insert({watch.travel_date, watch.origin, watch.destination, *minute});
    }
  }
  return keys;
}

// A widget that the settings page put into the slot and means to show.
bool meant_to_show(const QWidget* widget) {
  // Asking isVisible() would not do: it is false for every child while the slot itself is hidden,
  // and the slot would then stay hidden for good. The attributes tell whether the child itself was
  // explicitly hidden. Windows that merely have the slot as their parent do not count.
  return !widget->isWindow() && !(widget->testAttribute(Qt::WA_WState_ExplicitShowHide) &&
                                  widget->testAttribute(Qt::WA_WState_Hidden));
}

// Hands an object's events to a function.
class EventHook : public QObject {
 public:
  using Filter = std::function<bool(QObject*, QEvent*)>;
  // The parent owns the hook, and Qt drops an event filter when its object is destroyed, so nobody
  // has to remove it.
  EventHook(QObject* parent, Filter filter) : QObject(parent), filter_(std::move(filter)) {}

 protected:
  // A true result from the function stops the event before the watched object gets it.
  bool eventFilter(QObject* watched, QEvent* event) override { return filter_(watched, event); }

 private:
  Filter filter_;
};

// The widgets only leave the layout; they remain children of their row and can be placed again.
// The stretch factors have to be reset as well: going from the narrow to the wide selector, column
// 0 would otherwise keep its stretch and share the spare width with the cards.
void clear_grid(QGridLayout* grid, const std::vector<QWidget*>& widgets) {
  for (QWidget* widget : widgets) grid->removeWidget(widget);
  for (int column = 0; column < 3; ++column) grid->setColumnStretch(column, 0);
}

}  // namespace

BookingsPage::BookingsPage(WindowServices& window, QWidget* parent)
    : BookingsPage(window, parent, {}) {}

BookingsPage::BookingsPage(WindowServices& window, QWidget* parent, const fs::path& layout_path)
    : QWidget(parent), window_(window) {
  // Must come first, since it creates the table that the next two calls use.
  build(layout_path);
  window_.register_table_manager(table_->manager());
  apply_operating_mode(window_.expert_mode());
  // The wheel scrolls the page wherever the pointer is on it, the table too:
  // seen for the whole program, before any widget takes it.
  auto* wheel = new EventHook(this, [this](QObject* watched, QEvent* event) {
    // The type is tested first, because this function sees every event of the program and nearly
    // all of them must pass at once.
    return event->type() == QEvent::Wheel && scroll_by_wheel(watched, event);
  });
  qApp->installEventFilter(wheel);
}

BookingsPage::~BookingsPage() = default;

QWidget* BookingsPage::account_panel_slot() { return account_panel_slot_; }

TableManager* BookingsPage::table_manager() const { return table_->manager(); }

// The one place that names the database file for this page: bookings, sailings, coverage and
// watches are all read from and written to it.
fs::path BookingsPage::database() const { return paths::RESERVATION_DB_PATH(); }

// ---------------------------------------------------------------- building

void BookingsPage::build(const fs::path& layout_path) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("bookings_canvas"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // With the bar always present, the width of the viewport does not depend on the height of the
  // content. Otherwise a layout that grew taller could bring up the bar, lose width and have to be
  // laid out again.
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  outer->addWidget(scroll_);

  content_ = new QWidget;
  content_->setObjectName(QStringLiteral("bookings_content"));
  content_->setAutoFillBackground(true);
  QPalette palette = content_->palette();
  palette.setColor(QPalette::Window, QColor(0xf0, 0xf0, 0xf0));
  content_->setPalette(palette);
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(7, 7, 7, 7);
  column->setSpacing(0);

  account_panel_slot_ = new QWidget(content_);
  account_panel_slot_->setObjectName(QStringLiteral("account_panel_slot"));
  auto* slot_layout = new QVBoxLayout(account_panel_slot_);
  slot_layout->setContentsMargins(0, 0, 0, 8);
  // Reports children being added and removed, from which update_slot_visibility decides whether
  // the slot is shown.
  account_panel_slot_->installEventFilter(this);
  // Hidden until it holds something, so that its bottom margin leaves no gap on the page.
  account_panel_slot_->hide();
  column->addWidget(account_panel_slot_);

  // The build functions append to the layout of content, which must therefore exist by now. Their
  // order here is the order on the page from top to bottom.
  build_intro(content_);
  build_selector(content_);
  count_label_ = new QLabel(bookings::count_text(0, 0), content_);
  count_label_->setObjectName(QStringLiteral("booking_count"));
  count_label_->setAlignment(Qt::AlignCenter);
  count_label_->setContentsMargins(0, 0, 0, 6);
  column->addWidget(count_label_);
  build_journey_block(content_);
  // Needs block_ from build_journey_block. The table goes between the disclaimer and the action
  // row, which build_actions adds to the same block afterwards.
  table_ = new SailingsTable(block_, layout_path);
  connect(table_->view(), &QWidget::customContextMenuRequested, this,
          &BookingsPage::show_booking_context_menu);
  connect(table_->view()->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { update_wish_button(); });
  // An item view receives its mouse events at the viewport, so the double click has to be caught
  // there and not at the view.
  table_->view()->viewport()->installEventFilter(this);
  build_actions(block_);
  // Spare height goes below the action row, never between the summary lines.
  static_cast<QVBoxLayout*>(block_->layout())->addStretch(1);

  scroll_->setWidget(content_);
  // A resize of the viewport runs layout_summary, which touches the disclaimer, the summary labels
  // and the calendar. All of them exist by now.
  scroll_->viewport()->installEventFilter(this);
  // No bookings are loaded yet, so these two calls put the strip and the calendar into their empty
  // state.
  rebuild_strip();
  rebuild_calendar();
}

void BookingsPage::build_intro(QWidget* content) {
  intro_row_ = new QWidget(content);
  intro_row_->setObjectName(QStringLiteral("intro_row"));
  auto* grid = new QGridLayout(intro_row_);
  grid->setContentsMargins(0, 0, 0, 5);
  intro_label_ = new WrapLabel(
      QStringLiteral("Gebuchte Fahrt wählen; der Fahrplan steht im selben Fahrtblock."),
      intro_row_);
  intro_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  set_wrap(intro_label_, 1000);
  wish_button_ = explain(new QPushButton(WISH, intro_row_), QString::fromUtf8(WISH_TOOLTIP));
  wish_button_->setObjectName(QStringLiteral("wish_button"));
  // Stays disabled until update_wish_button finds a selected row that can be watched.
  wish_button_->setEnabled(false);
  connect(wish_button_, &QPushButton::clicked, this, &BookingsPage::add_selected_watch);
  intro_row_->installEventFilter(this);
  content->layout()->addWidget(intro_row_);
  // An assumed width, so that the label and the button have their places in the grid before the
  // first resize event brings the real one. The other build functions do the same.
  layout_intro(1280);
}

void BookingsPage::build_selector(QWidget* content) {
  selector_row_ = new QWidget(content);
  selector_row_->setObjectName(QStringLiteral("selector_row"));
  auto* grid = new QGridLayout(selector_row_);
  grid->setContentsMargins(2, 5, 2, 5);
  previous_button_ = explain(new QPushButton(QStringLiteral("‹ Zurück"), selector_row_),
                             QStringLiteral("Zeigt die vorherige gebuchte Fahrt."));
  previous_button_->setObjectName(QStringLiteral("previous_button"));
  next_button_ = explain(new QPushButton(QStringLiteral("Weiter ›"), selector_row_),
                         QStringLiteral("Zeigt die nächste gebuchte Fahrt. So bleibt immer nur "
                                        "ein Fahrplan im großen Arbeitsbereich sichtbar."));
  next_button_->setObjectName(QStringLiteral("next_button"));
  cards_ = new BookingCards(selector_row_);
  // Choosing a card counts as a wish to see that journey, so it may also read online. The calendar
  // behaves the same way.
  cards_->set_on_pick([this](int position) { select_booking_index(position, true); });
  cards_->set_on_limit_changed([this] {
    // Once idle, so a drag across a breakpoint rebuilds the strip once.
    if (strip_rebuild_pending_) return;
    strip_rebuild_pending_ = true;
    // The page is the context object of the timer, so the call is dropped if the page is destroyed
    // first.
    QTimer::singleShot(0, this, [this] {
      strip_rebuild_pending_ = false;
      rebuild_strip();
    });
  });
  connect(previous_button_, &QPushButton::clicked, this, &BookingsPage::select_previous_booking);
  connect(next_button_, &QPushButton::clicked, this, &BookingsPage::select_next_booking);
  selector_row_->installEventFilter(this);
  content->layout()->addWidget(selector_row_);
  layout_selector(1280);
}

void BookingsPage::build_journey_block(QWidget* content) {
  block_ = new QGroupBox(QStringLiteral("Ausgewählte gebuchte Fahrt"), content);
  block_->setObjectName(QStringLiteral("journey_block"));
  auto* column = new QVBoxLayout(block_);
  column->setContentsMargins(12, 7, 12, 7);
  column->setSpacing(0);

  summary_ = new QWidget(block_);
  summary_->setObjectName(QStringLiteral("journey_summary"));
  auto* grid = new QGridLayout(summary_);
  grid->setContentsMargins(0, 0, 0, 0);
  auto* text = new QWidget(summary_);
  text->setObjectName(QStringLiteral("journey_text"));
  auto* lines = new QVBoxLayout(text);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(0);
  route_label_ = new WrapLabel(NO_JOURNEY, text);
  route_label_->setObjectName(QStringLiteral("route_label"));
  route_label_->setFont(ui_font(16, QFont::DemiBold));
  date_label_ = new WrapLabel(text);
  date_label_->setObjectName(QStringLiteral("date_label"));
  date_label_->setFont(ui_font(10));
  date_label_->setContentsMargins(0, 2, 0, 0);
  time_label_ = new WrapLabel(text);
  time_label_->setObjectName(QStringLiteral("time_label"));
  time_label_->setFont(ui_font(12, QFont::DemiBold));
  time_label_->setContentsMargins(0, 5, 0, 0);
  // All three lines are set to wrap here; layout_summary later replaces the starting width of 1000
  // by one that fits the viewport.
  for (QLabel* label : {route_label_, date_label_, time_label_}) {
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    set_wrap(label, 1000);
    lines->addWidget(label);
  }
  lines->addStretch(1);
  grid->addWidget(text, 0, 0);
  grid->setColumnStretch(0, 1);
  calendar_ = new TravelCalendar(summary_);
  calendar_->set_on_pick([this](int position) { select_booking_index(position, true); });
  column->addWidget(summary_);

  disclaimer_ = explain(new WrapLabel(DISCLAIMER, block_), QString::fromUtf8(DISCLAIMER_TOOLTIP));
  disclaimer_->setObjectName(QStringLiteral("disclaimer"));
  disclaimer_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  set_wrap(disclaimer_, 1120);
  auto* gap = new QWidget(block_);
  gap->setFixedHeight(7);
  column->addWidget(gap);
  column->addWidget(disclaimer_);
  auto* table_gap = new QWidget(block_);
  table_gap->setFixedHeight(6);
  column->addWidget(table_gap);
  content->layout()->addWidget(block_);
  // The journey block is the only stretched item of the column, so it takes the spare height of
  // the page.
  static_cast<QVBoxLayout*>(content->layout())->setStretchFactor(block_, 1);
  layout_summary(1280);
}

void BookingsPage::build_actions(QWidget* block) {
  action_row_ = new QWidget(block);
  action_row_->setObjectName(QStringLiteral("action_row"));
  auto* grid = new QGridLayout(action_row_);
  grid->setContentsMargins(0, 6, 0, 0);
  grid->setHorizontalSpacing(3);
  grid->setVerticalSpacing(2);
  auto* check = explain(new QPushButton(QStringLiteral("Fahrpläne prüfen"), action_row_),
                        QString::fromUtf8(CHECK_TOOLTIP));
  auto* refresh = explain(new QPushButton(QStringLiteral("Ansicht aktualisieren"), action_row_),
                          QString::fromUtf8(REFRESH_TOOLTIP));
  auto* update =
      explain(new QPushButton(QStringLiteral("Ausgewählte Fahrt aktualisieren"), action_row_),
              QString::fromUtf8(UPDATE_TOOLTIP));
  check->setObjectName(QStringLiteral("check_button"));
  refresh->setObjectName(QStringLiteral("refresh_button"));
  update->setObjectName(QStringLiteral("update_button"));
  connect(check, &QPushButton::clicked, this, [this] { window_.check_all_timetables(); });
  connect(refresh, &QPushButton::clicked, this, [this] { window_.refresh_all(); });
  connect(update, &QPushButton::clicked, this, &BookingsPage::refresh_selected_booking);
  action_buttons_ = {check, refresh, update};
  for (QPushButton* button : action_buttons_) {
    // Ignoring the text width lets the columns share the row evenly, however long the captions
    // are. The minimum of four letters M keeps a button from shrinking to nothing.
    button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    button->setMinimumWidth(button->fontMetrics().horizontalAdvance(QStringLiteral("M")) * 4);
  }
  action_row_->installEventFilter(this);
  block->layout()->addWidget(action_row_);
  layout_actions(1280);
}

// ---------------------------------------------------------------- responsive rules

void BookingsPage::layout_intro(int width) {
  auto* grid = static_cast<QGridLayout*>(intro_row_->layout());
  clear_grid(grid, {intro_label_, wish_button_});
  // The wrap follows the row with a margin of 20 pixels but does not go below 220: a width of 800
  // gives 780, a width of 200 gives 220.
  set_wrap(intro_label_, std::max(220, width - 20));
  const bool wide = width >= bookings::INTRO_WIDE_FROM;
  intro_row_->setProperty("wide", wide);
  if (wide) {
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(0);
    grid->setContentsMargins(0, 0, 8, 5);
    grid->addWidget(intro_label_, 0, 0);
    grid->addWidget(wish_button_, 0, 1);
    grid->setColumnStretch(0, 1);
    wish_button_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  } else {
    grid->setVerticalSpacing(4);
    grid->setContentsMargins(0, 0, 0, 5);
    // Label and button each span both columns, one above the other, so the button fills the whole
    // row.
    grid->addWidget(intro_label_, 0, 0, 1, 2);
    grid->addWidget(wish_button_, 1, 0, 1, 2);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    wish_button_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  }
}

void BookingsPage::layout_selector(int width) {
  auto* grid = static_cast<QGridLayout*>(selector_row_->layout());
  // The grid has to be emptied first, since the wide form uses one row of three columns and the
  // narrow form two rows of two.
  clear_grid(grid, {previous_button_, cards_, next_button_});
  const bool wide = width >= bookings::SELECTOR_WIDE_FROM;
  selector_row_->setProperty("wide", wide);
  if (wide) {
    grid->setHorizontalSpacing(7);
    grid->setVerticalSpacing(0);
    grid->addWidget(previous_button_, 0, 0);
    grid->addWidget(cards_, 0, 1);
    grid->addWidget(next_button_, 0, 2);
    grid->setColumnStretch(1, 1);
    // Beside the cards the buttons keep their own width, and their height may follow the row.
    // Below the cards, in the other branch, they share the width in halves and keep their own
    // height.
    for (QPushButton* button : {previous_button_, next_button_})
      button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  } else {
    grid->setHorizontalSpacing(8);  // 4 px to each side of the gap
    grid->setVerticalSpacing(5);
    grid->addWidget(cards_, 0, 0, 1, 2);
    grid->addWidget(previous_button_, 1, 0);
    grid->addWidget(next_button_, 1, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    for (QPushButton* button : {previous_button_, next_button_})
      button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  }
}

void BookingsPage::layout_summary(int canvas_width) {
  // Unlike the other layout methods, this one is given the width of the scroll viewport and not
  // that of the row it arranges.
  const bool very_narrow = canvas_width < bookings::VERY_NARROW_BELOW;
  disclaimer_->setFont(ui_font(very_narrow ? 7 : 9));
  disclaimer_->setStyleSheet(QStringLiteral("QLabel { background-color: #fff3cd; color: #5c3b00;"
                                            " border: 1px solid #d9c27e; padding: %1px %2px; }")
                                 .arg(very_narrow ? 5 : 7)
                                 .arg(very_narrow ? 4 : 10));
  const int content = bookings::content_wrap(canvas_width);
  set_wrap(disclaimer_, content);
  const int text_wrap = bookings::summary_wrap(canvas_width);
  for (QLabel* label : {route_label_, date_label_, time_label_}) set_wrap(label, text_wrap);

  auto* grid = static_cast<QGridLayout*>(summary_->layout());
  // Taken out before the place is chosen, so that a hidden calendar occupies no cell of the grid.
  grid->removeWidget(calendar_);
  const bookings::CalendarPlace place = bookings::calendar_place(canvas_width);
  calendar_->setProperty("place", static_cast<int>(place));
  switch (place) {
    case bookings::CalendarPlace::hidden:
      calendar_->hide();
      break;
    case bookings::CalendarPlace::below:
      grid->setHorizontalSpacing(0);
      grid->setVerticalSpacing(12);
      grid->addWidget(calendar_, 1, 0, Qt::AlignLeft | Qt::AlignTop);
      calendar_->show();
      break;
    case bookings::CalendarPlace::right:
      grid->setHorizontalSpacing(18);
      grid->setVerticalSpacing(0);
      // In column 1 of the same row as the text. Only column 0 has a stretch, so the text gets the
      // spare width and the calendar keeps its size.
      grid->addWidget(calendar_, 0, 1, Qt::AlignRight | Qt::AlignTop);
      calendar_->show();
      break;
  }
}

void BookingsPage::layout_actions(int width) {
  auto* grid = static_cast<QGridLayout*>(action_row_->layout());
  for (QPushButton* button : action_buttons_) grid->removeWidget(button);
  // Must be at least 1, as the placement below divides by it.
  const int columns = bookings::action_columns(width);
  action_row_->setProperty("columns", columns);
  // The comparison yields 1 or 0 as the stretch. With two columns the factors are 1, 1 and 0, so
  // the unused third column takes no width.
  for (int column = 0; column < 3; ++column) grid->setColumnStretch(column, column < columns);
  for (int i = 0; i < static_cast<int>(action_buttons_.size()); ++i) {
    // Fills row by row: with two columns the third button has i = 2 and lands in row 1, column 0.
    grid->addWidget(action_buttons_[static_cast<std::size_t>(i)], i / columns, i % columns);
  }
}

void BookingsPage::update_slot_visibility() {
  bool holds = false;
  // Only direct children count; what a panel contains does not matter. One child that is meant to
  // show is enough to open the slot.
  for (QWidget* child : account_panel_slot_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    holds = holds || meant_to_show(child);
  account_panel_slot_->setVisible(holds);
}

bool BookingsPage::eventFilter(QObject* watched, QEvent* event) {
  // Except for the double click, the events are only observed: the function returns false and the
  // watched widget handles them as usual.
  const QEvent::Type type = event->type();
  if (type == QEvent::Resize) {
    const int width = static_cast<QResizeEvent*>(event)->size().width();
    if (watched == intro_row_)
      layout_intro(width);
    else if (watched == selector_row_)
      layout_selector(width);
    else if (watched == action_row_)
      layout_actions(width);
    else if (watched == scroll_->viewport())
      layout_summary(width);
  } else if (watched == account_panel_slot_ &&
             (type == QEvent::ChildAdded || type == QEvent::ChildRemoved)) {
    QObject* child = static_cast<QChildEvent*>(event)->child();
    // The new child needs the filter too, because its ShowToParent and HideToParent events are
    // sent to the child and not to the slot.
    if (type == QEvent::ChildAdded && child->isWidgetType()) child->installEventFilter(this);
    // Put off until control is back in the event loop: when ChildAdded arrives, the child may not
    // be fully constructed and its final visibility is not yet settled.
    QTimer::singleShot(0, this, [this] { update_slot_visibility(); });
  } else if ((type == QEvent::ShowToParent || type == QEvent::HideToParent) &&
             watched->parent() == account_panel_slot_) {
    QTimer::singleShot(0, this, [this] { update_slot_visibility(); });
  } else if (type == QEvent::MouseButtonDblClick && watched == table_->view()->viewport()) {
    refresh_selected_booking();
    // The double click is used up here, so the table does not act on it as well.
    return true;
  }
  return false;
}

bool BookingsPage::scroll_by_wheel(QObject* watched, QEvent* event) {
  // Taken before any widget sees it, so the table never forwards it again.
  if (!watched->isWidgetType() || !isVisible()) return false;
  auto* widget = static_cast<QWidget*>(watched);
  // Wheel events in other windows, such as dialogs, keep their normal effect.
  if (widget->window() != window()) return false;
  const auto* wheel = static_cast<QWheelEvent*>(event);
  const QPoint global = wheel->globalPosition().toPoint();
  QWidget* viewport = scroll_->viewport();
  // The pointer position decides, not the widget that receives the event. Outside the visible part
  // of the page the wheel is left to others.
  if (!viewport->rect().contains(viewport->mapFromGlobal(global))) return false;
  const int delta = wheel->angleDelta().y();
  // A purely horizontal movement has no vertical part and is passed on.
  if (delta == 0) return false;
  QScrollBar* bar = scroll_->verticalScrollBar();
  // Every event moves the page by one single step, whatever the size of delta. A positive delta
  // means turning the wheel away from the user, which lowers the value and scrolls up. The bar
  // itself keeps the value within its range.
  bar->setValue(bar->value() + (delta > 0 ? -bar->singleStep() : bar->singleStep()));
  // Also returned at the top or bottom end, so the wheel does not start to move the table there.
  return true;
}

// ---------------------------------------------------------------- reading and selecting

void BookingsPage::refresh_bookings() {
  // Emptied before the read. If that fails, the table stays empty while the bookings and the
  // selection keep their previous values.
  table_->clear();
  // The selection is kept by id, since positions can shift when bookings are added or drop out.
  const std::optional<std::int64_t> remembered =
      current_ ? std::optional<std::int64_t>(current_->id) : std::nullopt;
  try {
    bookings_ =
        get_bookings(std::nullopt, true, window_.configuration().booking_history_days, database());
  } catch (const std::exception& e) {
    window_.show_error(TITLE, q(e.what()));
    return;
  }
  // Stays 0, the first booking, when nothing was selected or the remembered one is no longer in
  // the list.
  int index = 0;
  for (std::size_t i = 0; remembered && i < bookings_.size(); ++i) {
    if (bookings_[i].id == *remembered) index = static_cast<int>(i);
  }
  // Without the online read: reloading the view shows only what is stored.
  select_booking_index(index, false);
  window_.set_status(
      QStringLiteral("%1 gebuchte einzelne Fahrten sichtbar; ein Fahrplan ist eindeutig "
                     "ausgewählt.")
          .arg(bookings_.size()));
  update_wish_button();
  window_.update_account_panel();
}

void BookingsPage::select_booking_index(int index, bool online) {
  // Without bookings every dependent part is reset one by one, because the normal path below needs
  // a current journey.
  if (bookings_.empty()) {
    index_ = 0;
    current_.reset();
    route_label_->setText(NO_JOURNEY);
    date_label_->clear();
    time_label_->clear();
    table_->clear();
    reset_disclaimer();
    rebuild_strip();
    rebuild_calendar();
    update_wish_button();
    return;
  }
  // Any index is accepted and pulled into the range. With three bookings, 3 becomes 2 and -1
  // becomes 0, so the previous and next methods need no checks of their own.
  index_ = std::clamp(index, 0, static_cast<int>(bookings_.size()) - 1);
  // A copy, so the current journey stays valid when refresh_bookings replaces the list.
  current_ = bookings_[static_cast<std::size_t>(index_)];
  route_label_->setText(q(current_->origin_name) + QStringLiteral(" → ") +
                        q(current_->destination_name));
  date_label_->setText(q(display_weekday_date(current_->departure_date)));
  time_label_->setText(QStringLiteral("Ihre gebuchte Abfahrt ist %1 Uhr")
                           .arg(q(display_clock(current_->departure_time))));
  rebuild_strip();
  rebuild_calendar();

  const RouteDay route = route_day_of(*current_);
  if (!route.day) {
    // The table must not go on showing the journey selected before.
    table_->clear();
    window_.set_status(BAD_DATE);
    update_wish_button();
    return;
  }
  // The stored timetable comes first, so that there is something to see while an online read is
  // running. open_timetable also relies on it when it reports the number of rows shown.
  show_stored_sailings(*current_);
  if (online) open_timetable(*current_);
}

void BookingsPage::select_previous_booking() { select_booking_index(index_ - 1, true); }

void BookingsPage::select_next_booking() { select_booking_index(index_ + 1, true); }

void BookingsPage::rebuild_strip() {
  const int total = static_cast<int>(bookings_.size());
  count_label_->setText(bookings::count_text(index_, total));
  // Without bookings the index and the total are both 0. Then neither 0 > 0 nor 0 < -1 holds, and
  // both buttons are disabled.
  previous_button_->setEnabled(index_ > 0);
  next_button_->setEnabled(index_ < total - 1);
  cards_->rebuild(bookings_, index_);
}

void BookingsPage::rebuild_calendar() {
  // The index is 0 even when there is no booking, so -1 is passed to say that nothing is selected.
  calendar_->rebuild(bookings_, current_ ? index_ : -1, today());
  // Applies the current blink phase again after the rebuild, so that calendar and table stay in
  // step.
  calendar_->set_active_relief(blink_on_);
}

void BookingsPage::reset_disclaimer() { disclaimer_->setText(DISCLAIMER); }

// ---------------------------------------------------------------- the timetable

void BookingsPage::show_stored_sailings(const BookingJourney& journey) {
  const RouteDay route = route_day_of(journey);
  std::vector<Sailing> sailings;
  // With an unreadable date or an unknown harbour the list stays empty. It is still handed on
  // below, so the rows of the previous journey disappear.
  if (route.day && route.known()) {
    try {
      // More than a read: get_sailings first marks sailings as departed whose time has passed, and
      // so may write to the database.
      sailings = get_sailings(iso_day(*route.day), route.origin, route.destination, database());
    } catch (const std::exception& e) {
      window_.show_error(TITLE, q(e.what()));
    }
  }
  insert_sailings(sailings, journey, false);
}

void BookingsPage::refresh_selected_booking() {
  if (!current_) {
    window_.show_info(TITLE, QStringLiteral("Bitte zuerst oben eine gebuchte Fahrt auswählen."));
    return;
  }
  // The stored rows are shown again first; the online read that follows may be refused because the
  // last one is too recent.
  show_stored_sailings(*current_);
  open_timetable(*current_);
}

void BookingsPage::open_timetable(const BookingJourney& journey) {
  const RouteDay route = route_day_of(journey);
  if (!route.day) return;
  if (!route.known()) {
    window_.show_warning(TITLE,
                         QStringLiteral("Die Häfen dieser Fahrt konnten nicht zugeordnet werden."));
    return;
  }
  const std::string day = iso_day(*route.day);
  const fs::path db = database();
  bool fresh = false;
  try {
    // The age limit is given in hours. Ten minutes, as the texts of this page state, make about
    // 0.167; dividing by 60.0 rather than 60 keeps that fraction.
    fresh =
        coverage_is_fresh(day, route.origin, route.destination, BOOKED_REFRESH_MINUTES / 60.0, db);
  } catch (const std::exception& e) {
    window_.show_error(TITLE, q(e.what()));
    return;
  }
  if (fresh) {
    window_.set_status(QStringLiteral("%1 Abfahrten sofort aus dem Cache angezeigt. Der nächste "
                                      "Online-Abruf ist nach 10 Minuten möglich.")
                           .arg(table_->row_count()));
    return;
  }
  // The job gets copies: it runs on another thread and must not touch the page.
  const AccountConfig config = window_.configuration();
  const GatewayWorkOptions options = gateway_options_;
  const std::string origin = route.origin;
  const std::string destination = route.destination;
  // Becomes null when the page is destroyed while the job is running; the function that receives
  // the result checks this first.
  QPointer<BookingsPage> page(this);
  window_.worker(
      QStringLiteral("Gespeicherter Fahrplan ist sichtbar; die Online-Fassung wird lesend "
                     "aktualisiert ..."),
      [=]() -> std::any {
        // Uses only the local copies, so the lambda does not capture the page through this.
        return refresh_booked_timetable(day, origin, destination, config, db, options);
      },
      [page, journey](std::any result) {
        if (page == nullptr) return;
        // any_cast requires exactly the type that the job returned. If that type changes, this
        // line has to change with it, as the compiler does not notice a mismatch.
        page->timetable_refreshed(journey, std::any_cast<std::vector<Sailing>>(std::move(result)));
      });
}

void BookingsPage::timetable_refreshed(const BookingJourney& started_for,
                                       std::vector<Sailing> sailings) {
  // Compared by id and not by position, because the list may have been reloaded while the job was
  // running.
  if (current_ && current_->id == started_for.id) {
    insert_sailings(sailings, started_for, true);
    return;
  }
  // Another journey was chosen meanwhile: the fresh timetable is stored, and
  // it is shown only when it is that journey's route day too.
  const RouteDay then = route_day_of(started_for);
  if (current_) {
    const RouteDay now = route_day_of(*current_);
    // Two bookings can share a day and a direction, for example with different departure times.
    // The fetched timetable then fits both. Empty harbour codes cannot match by accident, since
    // open_timetable starts no job without known harbours.
    if (now.day == then.day && now.origin == then.origin && now.destination == then.destination) {
      // Passes the journey selected now, so the table is filled for that booking and not for the
      // one that started the job.
      insert_sailings(sailings, current_, true);
      return;
    }
  }
  window_.set_status(QStringLiteral("Fahrplan für %1 %2 gespeichert; angezeigt bleibt die "
                                    "ausgewählte Fahrt.")
                         .arg(q(display_weekday_date(started_for.departure_date)),
                              q(started_for.origin_name) + QStringLiteral(" → ") +
                                  q(started_for.destination_name)));
}

void BookingsPage::insert_sailings(const std::vector<Sailing>& sailings,
                                   const std::optional<BookingJourney>& booking, bool announce) {
  reset_disclaimer();
  // Stays empty if the watches cannot be read. The error is shown and the sailings still appear,
  // only without watch marks.
  std::set<bookings::WishKey> wished;
  try {
    wished = wished_keys(window_.installation_id(), database());
  } catch (const std::exception& e) {
    window_.show_error(TITLE, q(e.what()));
  }
  // Without a booking of its own the call falls back to the current one.
  table_->fill(sailings, booking ? booking : current_, wished);
  // Follows the fill, so that the new rows take on the current blink phase.
  table_->blink(blink_on_);
  if (announce) {
    window_.set_status(QStringLiteral("%1 Abfahrten für die ausgewählte gebuchte Fahrt angezeigt.")
                           .arg(sailings.size()));
  }
  // The button depends on the watch marks as well as on the selection, so it has to be brought up
  // to date after every fill.
  update_wish_button();
}

void BookingsPage::apply_operating_mode(bool expert) {
  table_->apply_operating_mode(expert);
  table_->manager()->optimize_widths(false);
}

void BookingsPage::blink() {
  // One flag serves both the table and the calendar, so they change together. Other methods apply
  // the same flag after refilling either of them.
  blink_on_ = !blink_on_;
  table_->blink(blink_on_);
  calendar_->set_active_relief(blink_on_);
}

// ---------------------------------------------------------------- wishing

std::vector<const Sailing*> BookingsPage::wishable_selection() const {
  // The pointers come from the table. Whoever refills it must copy the rows first, as
  // add_selected_watch does.
  std::vector<const Sailing*> wishable;
  const BookingJourney* booking = current_ ? &*current_ : nullptr;
  for (const Sailing* sailing : table_->selected_sailings()) {
    if (bookings::is_wishable(*sailing, booking)) wishable.push_back(sailing);
  }
  return wishable;
}

void BookingsPage::update_wish_button() {
  const std::vector<const Sailing*> wishable = wishable_selection();
  const bool all_wished =
      !wishable.empty() && std::all_of(wishable.begin(), wishable.end(),
                                       [this](const Sailing* s) { return table_->is_wished(*s); });
  wish_button_->setText(all_wished ? UNWISH : WISH);
  wish_button_->setEnabled(!wishable.empty());
}

void BookingsPage::show_booking_context_menu(const QPoint& position) {
  QTreeView* view = table_->view();
  const QModelIndex index = view->indexAt(position);
  const Sailing* sailing = table_->sailing_at(index);
  // The menu appears only over a row that can be watched. Empty space and other rows leave the
  // selection as it was.
  if (sailing == nullptr || !bookings::is_wishable(*sailing, current_ ? &*current_ : nullptr))
    return;
  // The menu action works on the selection and not on the clicked row, so that row has to become
  // the only selected one first.
  view->selectionModel()->select(index,
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  // Moves only the current index for the keyboard; NoUpdate leaves the selection just made
  // untouched.
  view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
  view->setFocus();
  if (menu_ != nullptr) menu_->close();
  menu_ = new QMenu(this);
  menu_->setObjectName(QStringLiteral("booking_context_menu"));
  // Each request makes a new menu, and this attribute keeps closed ones from piling up as children
  // of the page.
  menu_->setAttribute(Qt::WA_DeleteOnClose);
  menu_->addAction(table_->is_wished(*sailing) ? QStringLiteral("Kojenwacht entfernen")
                                               : QStringLiteral("Als Kojenwacht markieren"),
                   this, &BookingsPage::add_selected_watch);
  // popup returns at once and does not wait for a choice. The position is relative to the viewport
  // and has to be converted to screen coordinates.
  menu_->popup(view->viewport()->mapToGlobal(position));
}

void BookingsPage::add_selected_watch() {
  // Copies, because the table is filled again further down while these rows are still needed for
  // their keys.
  std::vector<Sailing> rows;
  for (const Sailing* sailing : wishable_selection()) rows.push_back(*sailing);
  if (rows.empty()) {
    // The context menu and the button lead here only with a suitable row, but the selection is
    // checked again because this method reads it anew.
    window_.show_info(TITLE,
                      QStringLiteral("Bitte eine besetzte, nicht bereits gebuchte "
                                     "Fahrplan-Abfahrt markieren. Freie und gebuchte Abfahrten "
                                     "können keine Kojenwacht sein."));
    return;
  }
  const std::string email = window_.account_user_name().trimmed().toStdString();
  std::int64_t added = 0;
  std::int64_t removed = 0;
  std::int64_t skipped = 0;
  for (const Sailing& sailing : rows) {
    try {
      const WatchToggleResult result = toggle_availability_watch(
          sailing, window_.installation_id(), window_.watch_interval_minutes(), email, database());
      // The results are summed over all rows for the closing status message.
      added += result.added;
      removed += result.removed;
      skipped += result.skipped;
    } catch (const std::exception& e) {
      window_.show_error(TITLE, q(e.what()));
      return;
    }
  }
  window_.refresh_watches();
  if (current_) {
    // Keep the toggled rows selected, so the button offers the way back.
    std::set<bookings::WishKey> keys;
    // Collects keys rather than row numbers, as refilling replaces the rows. A sailing for which
    // no key can be formed is not selected again.
    for (const Sailing& sailing : rows) {
      if (auto key = bookings::wish_key(sailing)) keys.insert(*key);
    }
    // Has to run before select_keys: it fills the table with the new watch marks, and the
    // selection is then restored on those rows.
    show_stored_sailings(*current_);
    table_->select_keys(keys);
  }
  // Set last, so that this message is the one left standing after the refreshes above.
  window_.set_status(QStringLiteral("%1 Kojenwacht(en) markiert, %2 entwünscht, %3 nicht "
                                    "markierbar. Nur besetzte, nicht bereits gebuchte Abfahrten "
                                    "können Kojenwachten sein.")
                         .arg(added)
                         .arg(removed)
                         .arg(skipped));
  update_wish_button();
}

}  // namespace faehre::ui
