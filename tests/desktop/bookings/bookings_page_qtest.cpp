// The bookings page on a stand-in window, against stored bookings and
// timetables in a sandbox; online refreshes go to the loopback simulator.
#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTreeView>
#include <QWheelEvent>
#include <QtTest>
#include <future>

#include "core/booked_checks.h"
#include "core/gateway_requests.h"
#include "desktop/app/bookings/booking_cards.h"
#include "desktop/app/bookings/bookings_rules.h"
#include "desktop/app/bookings/sailings_table.h"
#include "desktop/app/bookings/travel_calendar.h"
#include "desktop/toolkit/table_columns.h"
#include "desktop/toolkit/table_manager.h"
#include "desktop/toolkit/table_model.h"
#include "desktop/toolkit/tooltips.h"
#include "desktop/toolkit/window_style.h"
#include "tests/desktop/bookings/bookings_fixture.h"
#include "tests/support/simulated_gateway.h"
#include "watch/availability_watches.h"

using namespace faehre;
using namespace faehre::ui;
using namespace faehre::ui::testing;

// card_strip passes its expected positions to QTest as std::vector<int>. Row values are stored by
// meta type, so the type is declared here, at global scope, before a column uses it.
Q_DECLARE_METATYPE(std::vector<int>)

namespace {

// Searches all descendants of the root, not just its direct children, and returns null when no W
// has that name. Most callers dereference the result at once, so the object names set in the page
// and the ones used here have to change together.
template <class W>
W* child(const QWidget* root, const char* name) {
  return root->findChild<W*>(QString::fromLatin1(name));
}

// The text shown in one cell of the calendar's grid, empty when none is.
QString calendar_cell(const TravelCalendar* calendar, int row, int column) {
  // The cast is unchecked, so this helper holds only while the calendar's top layout is a grid.
  auto* grid = static_cast<QGridLayout*>(calendar->layout());
  // Walks the items instead of asking the grid for one position, so that a hidden widget in a cell
  // is passed over and a later item in the same cell can still answer.
  for (int i = 0; i < grid->count(); ++i) {
    int r = 0, c = 0, rows = 0, columns = 0;
    grid->getItemPosition(i, &r, &c, &rows, &columns);
    QWidget* widget = grid->itemAt(i)->widget();
    // isHidden() is true only for a widget hidden itself, not for one whose parent is out of
    // sight, so the result does not depend on the calendar being on screen.
    if (r != row || c != column || widget == nullptr || widget->isHidden()) continue;
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
    if (auto* button = qobject_cast<QPushButton*>(widget)) return button->text();
  }
  return {};
}

QString label_text(const QWidget* root, const char* name) {
  return child<QLabel>(root, name)->text();
}

QStringList card_texts(const BookingsPage& page) {
  QStringList texts;
  for (const QPushButton* card : page.cards()->cards()) texts << card->text();
  return texts;
}

// Reads the model and not the view, so columns that the current mode does not display can be
// compared too. The index stays on column 0; the wanted column travels separately as its logical
// number.
QStringList column(const BookingsPage& page, int logical) {
  const TableModel* model = table_model(page.sailings_table().view());
  QStringList cells;
  for (int row = 0; row < model->rowCount(); ++row)
    cells << model->cell(model->index(row, 0), logical);
  return cells;
}

// The tag is a value of the whole row, kept under its own role on column 0, and is returned in the
// order of the rows.
QStringList tags(const BookingsPage& page) {
  const TableModel* model = table_model(page.sailings_table().view());
  QStringList out;
  for (int row = 0; row < model->rowCount(); ++row)
    out << model->data(model->index(row, 0), ROW_TAG_ROLE).toString();
  return out;
}

// Replaces the selection. Times are looked up in the form the table shows, so "7:30" finds a row
// that was stored as "07:30", while "07:30" itself finds none. An empty list just clears the
// selection.
void select_rows(const BookingsPage& page, const QStringList& times) {
  QTreeView* view = page.sailings_table().view();
  view->clearSelection();
  const QStringList shown = column(page, 1);
  for (const QString& time : times) {
    const QModelIndex index = view->model()->index(static_cast<int>(shown.indexOf(time)), 0);
    // A time that is not shown gives row -1 and with it an invalid index. QVERIFY2 records the
    // failure but returns only from this helper; the calling test runs on with the rows selected
    // so far.
    QVERIFY2(index.isValid(), qPrintable(time));
    // Select without Clear adds to the rows already chosen, which is what builds up a selection of
    // several rows.
    view->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
}

// Gives the centre of the row's time cell in viewport coordinates, the form visualRect() returns.
// The time has to be written as the table shows it.
QPoint row_point(const BookingsPage& page, const QString& time) {
  QTreeView* view = page.sailings_table().view();
  const int row = static_cast<int>(column(page, 1).indexOf(time));
  return view->visualRect(view->model()->index(row, 1)).center();  // column 0 is hidden
}

// Only the time of each watch is kept, so equal times on different days would merge into one
// entry. The tests that use it put their wishes on a single day.
std::set<std::string> wished_times(const std::string& installation_id) {
  std::set<std::string> times;
  for (const WatchedDeparture& watch : watched_departure_keys(installation_id))
    times.insert(watch.departure_time);
  return times;
}

// Work options for the simulator: no pauses between requests, no status
// service; before_client runs on the job thread first.
GatewayWorkOptions quick_gateway(std::function<void()> before_client = {}) {
  GatewayWorkOptions options;
  // The hook is copied into the factory and runs before the client exists. A hook that blocks
  // therefore holds the job back before it can send a request, which late_refresh relies on. An
  // empty function is skipped.
  options.make_client = [before_client](AccountRole role, const std::string& target) {
    if (before_client) before_client();
    GatewayClientOptions client;
    client.wait = [](std::chrono::duration<double>) {};
    client.random_pause = [](double, double) { return 0.0; };
    client.check_policy = [] {};
    return std::make_unique<GatewayClient>(role, target, client);
  };
  return options;
}

// Gives the first simulated account one booking per day, numbered from B-0 in the order of the
// list and all at 10:30 on the same route. Tests that go online store local journeys under the
// same numbers.
sim::Scenario scenario_for(const std::vector<std::string>& days) {
  sim::Scenario s = faehre::testing::small_scenario();
  // Starts from an empty array, so the bookings that come with the small scenario do not mix with
  // the listed days.
  s.accounts.front().bookings = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < days.size(); ++i) {
    s.accounts.front().bookings.push_back({{"booking_number", "B-" + std::to_string(i)},
                                           {"date", days[i]},
                                           {"time", "10:30"},
                                           {"origin", "DEDAG"},
                                           {"destination", "DEWYK"}});
  }
  return s;
}

}  // namespace

// Each test fills the sandbox, builds a ShownPage on it and compares what the page shows, what the
// window was asked to do and what is stored. Wishes are stored after the page exists, because they
// need its window's installation id, and become visible through refresh_bookings(). The page is a
// local of the test and so is gone before cleanup() drops the sandbox. A slot ending in _data
// supplies the rows for the slot of the same name.
class BookingsPageTest : public QObject {
  Q_OBJECT

 private slots:
  // The window's style sheet, so fonts and looks are the ones a user gets.
  void initTestCase() { configure_windows_style(); }
  // Runs before every data row as well as every plain test, so no row sees what another one
  // stored.
  void init() { sandbox_ = std::make_unique<PageSandbox>(); }
  // Runs after a failed test too. Dropping the sandbox here means the old one is gone before
  // init() builds the next.
  void cleanup() { sandbox_.reset(); }

  // The strip shows a window of cards around the selection.
  void card_strip_data() {
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("index");
    QTest::addColumn<std::vector<int>>("cards");  // positions shown, 0-based
    QTest::newRow("none") << 0 << 0 << std::vector<int>{};
    QTest::newRow("one") << 1 << 0 << std::vector<int>{0};
    // The three rows of ten fit a window of four that starts two before the selection and is held
    // within the list: index 0 starts at 0, index 5 at 3, and index 9 would start at 7 but is held
    // at 6.
    QTest::newRow("ten, first") << 10 << 0 << std::vector<int>{0, 1, 2, 3};
    QTest::newRow("ten, sixth") << 10 << 5 << std::vector<int>{3, 4, 5, 6};
    QTest::newRow("ten, last") << 10 << 9 << std::vector<int>{6, 7, 8, 9};
  }
  void card_strip() {
    QFETCH(int, total);
    QFETCH(int, index);
    QFETCH(std::vector<int>, cards);
    // Journey i lies i + 1 days ahead, so the order of storing is also the order of dates and
    // positions match the numbers.
    for (int i = 0; i < total; ++i)
      store_journey("B-" + std::to_string(i), day_from_today(i + 1), "9:05");
    ShownPage page(*sandbox_, 1600);
    // The limit follows the width the strip gets from the layout, which arrives through events;
    // the test waits for it before it selects anything.
    QTRY_COMPARE(page->cards()->limit(), 4);
    page->select_booking_index(index, false);

    QCOMPARE(label_text(page.page.get(), "booking_count"),
             QStringLiteral("%1 von %2 Buchungen").arg(total ? index + 1 : 0).arg(total));
    QCOMPARE(child<QPushButton>(page.page.get(), "previous_button")->isEnabled(), index > 0);
    // With no journeys this is 0 < -1, so both step buttons are expected to be disabled, and the
    // count reads "0 von 0".
    QCOMPARE(child<QPushButton>(page.page.get(), "next_button")->isEnabled(), index < total - 1);
    QStringList expected;
    for (int position : cards) {
      // The expected text takes its date from the page's own list, because the stored days move
      // with the day of the run. Only the selected position carries the "GEBUCHT" prefix.
      const BookingJourney& journey = page->bookings()[static_cast<std::size_t>(position)];
      expected << QString(position == index ? "GEBUCHT  " : "") +
                      QString::fromStdString(display_weekday_date(journey.departure_date)) +
                      " · 9:05\nDagebüll → Wyk / Föhr";
    }
    QCOMPARE(card_texts(*page.page), expected);
    QCOMPARE(!page->cards()->empty_label()->isHidden(), total == 0);
    if (total == 0) {
      QCOMPARE(page->cards()->empty_label()->text(),
               QStringLiteral("Keine gebuchten Fahrten vorhanden"));
      QCOMPARE(label_text(page.page.get(), "route_label"),
               QStringLiteral("Keine gebuchte Fahrt ausgewählt"));
      // Without journeys there is no card, and the calls to back() below need at least one.
      return;
    }
    for (const QPushButton* card : page->cards()->cards()) {
      // The "position" property counts within all bookings, not within the visible cards. For ten
      // journeys with the sixth selected the cards carry 3 to 6, and the one with 5 is bold.
      const bool selected = card->property("position").toInt() == index;
      QCOMPARE(card->font().weight() > QFont::Normal, selected);
    }
    // Pressing a card selects its journey; next and previous step by one.
    QPushButton* last = page->cards()->cards().back();
    // Read before the click, so the comparison does not depend on what selecting does to the card.
    // For "ten, sixth" the last card is 6; the click selects 6 and the previous button then leads
    // to 5.
    const int picked = last->property("position").toInt();
    QTest::mouseClick(last, Qt::LeftButton);
    QCOMPARE(page->current_index(), picked);
    // At position 0 the previous button is disabled and a click on it would do nothing.
    if (picked > 0) {
      QTest::mouseClick(child<QPushButton>(page.page.get(), "previous_button"), Qt::LeftButton);
      QCOMPARE(page->current_index(), picked - 1);
    }
  }

  // The breakpoints of every responsive rule, on both sides.
  void responsive_rules_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("cards");
    QTest::addColumn<int>("place");  // CalendarPlace
    QTest::addColumn<int>("actions");
    using bookings::CalendarPlace;
    // Cards change at 480, 760 and 1040 and the calendar's place at 420 and 440. Pairs such as 479
    // and 480 pin the exact pixel, so moving a breakpoint by one fails a row.
    QTest::newRow("214") << 214 << 1 << int(CalendarPlace::hidden) << 1;
    QTest::newRow("419") << 419 << 1 << int(CalendarPlace::hidden) << 1;
    QTest::newRow("420") << 420 << 1 << int(CalendarPlace::below) << 1;
    QTest::newRow("439") << 439 << 1 << int(CalendarPlace::below) << 2;
    QTest::newRow("440") << 440 << 1 << int(CalendarPlace::right) << 2;
    QTest::newRow("479") << 479 << 1 << int(CalendarPlace::right) << 2;
    QTest::newRow("480") << 480 << 2 << int(CalendarPlace::right) << 2;
    QTest::newRow("645") << 645 << 2 << int(CalendarPlace::right) << 3;
    QTest::newRow("759") << 759 << 2 << int(CalendarPlace::right) << 3;
    QTest::newRow("760") << 760 << 3 << int(CalendarPlace::right) << 3;
    QTest::newRow("1039") << 1039 << 3 << int(CalendarPlace::right) << 3;
    QTest::newRow("1040") << 1040 << 4 << int(CalendarPlace::right) << 3;
  }
  void responsive_rules() {
    QFETCH(int, width);
    QFETCH(int, cards);
    QFETCH(int, place);
    QFETCH(int, actions);
    QCOMPARE(bookings::card_limit_for_width(width), cards);
    // Compared as int because the data column holds the enum in that form.
    QCOMPARE(int(bookings::calendar_place(width)), place);
    QCOMPARE(bookings::action_columns(width), actions);
  }

  // The page applies the rules to the widths its elements really get.
  void page_follows_its_widths_data() {
    // These are widths of the window. The elements inside get less, so the test asks each element
    // for its real width and derives the expectation from that.
    QTest::addColumn<int>("width");
    QTest::newRow("phone") << 360;
    QTest::newRow("very narrow canvas") << 430;
    QTest::newRow("between calendar rules") << 447;
    QTest::newRow("narrow intro, wide selector") << 700;
    QTest::newRow("half screen") << 900;
    QTest::newRow("desktop") << 1280;
  }
  void page_follows_its_widths() {
    QFETCH(int, width);
    // Six journeys are more than the largest limit of four. With fewer, the strip could not fill
    // up to its limit and the wait on the card count would run out.
    for (int i = 0; i < 6; ++i)
      store_journey("B-" + std::to_string(i), day_from_today(i + 1), "9:05");
    ShownPage page(*sandbox_, width);
    QWidget* root = page.page.get();
    auto* intro = child<QWidget>(root, "intro_row");
    auto* selector = child<QWidget>(root, "selector_row");
    auto* actions = child<QWidget>(root, "action_row");
    // The calendar's place and the disclaimer's font depend on the width of this viewport, not on
    // that of the window.
    QWidget* canvas = page->scroll_area()->viewport();
    // These two waits let the layout settle. The plain comparisons that follow read widths and
    // properties at once and need that.
    QTRY_COMPARE(page->cards()->limit(), bookings::card_limit_for_width(page->cards()->width()));
    QTRY_COMPARE(static_cast<int>(page->cards()->cards().size()), page->cards()->limit());

    // The intro row, the selector row and the action row each switch by their own width, so at one
    // window width one of them can be wide while another is narrow.
    QCOMPARE(intro->property("wide").toBool(), intro->width() >= 760);
    QCOMPARE(selector->property("wide").toBool(), selector->width() >= 650);
    QCOMPARE(actions->property("columns").toInt(), bookings::action_columns(actions->width()));
    const auto place = bookings::calendar_place(canvas->width());
    QCOMPARE(page->calendar()->isVisible(), place != bookings::CalendarPlace::hidden);

    // What a person sees: the wish button beside or below the text, the
    // buttons beside or below the strip, the calendar right of or below the text.
    QWidget* wish = page->wish_button();
    auto* intro_label = intro->findChild<QLabel*>();
    // On one line the button may not start lower than the label; once the row is narrower than 760
    // it has to. This checks the real positions, where the "wide" property only tells what was
    // intended.
    QCOMPARE(wish->y() > intro_label->y(), intro->width() < 760);
    QCOMPARE(child<QPushButton>(root, "previous_button")->y() > page->cards()->y(),
             selector->width() < 650);
    auto* text = child<QWidget>(root, "journey_text");
    // The margin of 100 pixels rules out a calendar that is merely indented below the text.
    if (place == bookings::CalendarPlace::right) QVERIFY(page->calendar()->x() > text->x() + 100);
    if (place == bookings::CalendarPlace::below) QVERIFY(page->calendar()->y() > text->y());
    QCOMPARE(child<QLabel>(root, "disclaimer")->font().pointSizeF(),
             canvas->width() < 420 ? 7.0 : 9.0);
    // No wrapped text loses a line: every label is as high as its text needs.
    for (const QLabel* label : root->findChildren<QLabel*>()) {
      // Only visible, wrapping labels with text are checked, since only for them does the needed
      // height follow from the width.
      if (!label->wordWrap() || !label->isVisible() || label->text().isEmpty()) continue;
      QVERIFY2(label->height() >= label->heightForWidth(label->width()), qPrintable(label->text()));
    }
    // Nothing is cut off at the right: the page scrolls only vertically.
    QVERIFY(page->scroll_area()->widget()->width() <= canvas->width());
  }

  void calendar_data() {
    QTest::addColumn<QString>("day");
    QTest::addColumn<QString>("title");
    // The column is that of the 1st, not of the booked day: 1 March 2031 is a Saturday, hence 5.
    // The booked days all lie before the 25th, so the day of the third journey is the later button
    // in each row.
    QTest::addColumn<int>("first_column");  // of day 1, Monday = 0
    QTest::newRow("starts on Saturday") << "2031-03-10"
                                        << "März 2031" << 5;
    QTest::newRow("starts on Monday") << "2031-12-17"
                                      << "Dezember 2031" << 0;
    QTest::newRow("starts on Sunday") << "2032-02-03"
                                      << "Februar 2032" << 6;
  }
  void calendar() {
    QFETCH(QString, day);
    QFETCH(QString, title);
    QFETCH(int, first_column);
    const std::string iso = day.toStdString();
    store_journey("B-1", iso, "08:30");
    // A second journey on the same day in the other direction. It makes the day button carry a
    // count and lets the tooltip show both routes.
    store_journey("B-2", iso, "16:05", "Wyk / Föhr", "Dagebüll");
    // Keeps year and month and replaces the day: "2031-03-10" becomes "2031-03-25".
    const std::string later = iso.substr(0, 8) + "25";
    store_journey("B-3", later, "7:00");
    ShownPage page(*sandbox_, 1280);
    TravelCalendar* calendar = page->calendar();
    QCOMPARE(calendar->header()->text(), title);

    QStringList heads;
    // Grid row 1 holds the weekday names, and the first week of days follows in row 2.
    for (int c = 0; c < 7; ++c) heads << calendar_cell(calendar, 1, c);
    QCOMPARE(heads, (QStringList{"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"}));
    QCOMPARE(calendar_cell(calendar, 2, first_column), QStringLiteral("1"));
    // Cells before the 1st have no visible widget, for which calendar_cell() returns an empty
    // string.
    for (int c = 0; c < first_column; ++c) QCOMPARE(calendar_cell(calendar, 2, c), QString());
    // Going through a number drops the leading zero: "03" becomes 3, and the button is expected to
    // read "3·2".
    const int d = std::stoi(iso.substr(8, 2));
    QStringList buttons;
    for (const QPushButton* b : calendar->day_buttons()) buttons << b->text();
    // A day with several journeys shows their number after the dot; a day with one journey shows
    // the day alone.
    QCOMPARE(buttons, (QStringList{QStringLiteral("%1·2").arg(d), QStringLiteral("25")}));
    QPushButton* both = calendar->day_buttons().front();
    // The page opens on the first journey, so its day is active before anything was clicked.
    QCOMPARE(calendar->active_day(), both);
    QCOMPARE(Tooltip::of(both)->text(),
             QStringLiteral("2 gebuchte Fahrt(en) an diesem Tag: 8:30 Uhr Dagebüll → Wyk / Föhr; "
                            "16:05 Uhr Wyk / Föhr → Dagebüll. Klicken wählt die Fahrt; bei "
                            "mehreren Fahrten wechselt jeder Klick weiter."));

    // Each press on the shared day moves to its other journey.
    std::vector<std::int64_t> picked;
    for (int press = 0; press < 3; ++press) {
      // The button is fetched anew for each press, so the loop does not depend on the calendar
      // keeping the same button objects.
      QTest::mouseClick(calendar->day_buttons().front(), Qt::LeftButton);
      picked.push_back(page->current_booking()->id);
    }
    // The page starts on journey 0, so the presses lead to 1, back to 0 and to 1 again. The third
    // press shows that the walk wraps around within the day and does not reach the journey of the
    // 25th.
    QCOMPARE(picked[0], page->bookings()[1].id);
    QCOMPARE(picked[1], page->bookings()[0].id);
    QCOMPARE(picked[2], page->bookings()[1].id);
    // Another booked day selects its journey and becomes the active day.
    QTest::mouseClick(calendar->day_buttons().back(), Qt::LeftButton);
    QCOMPARE(page->current_index(), 2);
    QCOMPARE(calendar->active_day(), calendar->day_buttons().back());
  }

  void no_bookings_show_the_current_month() {
    ShownPage page(*sandbox_, 1280);
    QVERIFY(page->calendar()->day_buttons().empty());
    // Taken from the helper that also dates the stored journeys, so the test and its data agree on
    // what today is.
    const auto today = *parse_iso_day(day_from_today(0));
    QCOMPARE(page->calendar()->header()->text(),
             bookings::month_title({today.year(), today.month()}));
    QCOMPARE(page->sailings_table().row_count(), 0);
    QCOMPARE(page.window.status,
             QStringLiteral(
                 "0 gebuchte einzelne Fahrten sichtbar; ein Fahrplan ist eindeutig ausgewählt."));
  }

  // Tags, texts and columns of the sailings table in both modes.
  void sailings_table() {
    const std::string day = day_from_today(4);
    store_journey("B-1", day, "8:30");
    // One row for each way a status can be shown. "DEP30" counts as full while "DEP" means
    // departed, and the unknown "XYZ" is passed through unchanged. The third value is the voyage
    // number; rows without one show an empty cell.
    store_sailings(day, {{"07:30", "OK", "1021"},
                         {"08:30", "OVB", "1023"},
                         {"10:00", "OVB"},
                         {"12:00", "DEP30"},
                         {"14:00", "DEP"},
                         {"16:00", "XYZ"}});
    ShownPage page(*sandbox_, 1280);
    store_wish(day, "10:00", page.window.installation_id());
    // The wish was written straight to the store, so the page shows it only after reading again.
    page->refresh_bookings();

    QCOMPARE(column(*page.page, 1),
             (QStringList{"7:30", "8:30", "10:00", "12:00", "14:00", "16:00"}));
    // The booking outranks the stored status: 8:30 is stored as "OVB" but reads "GEBUCHT". A wish
    // is added to the status text and does not replace it.
    QCOMPARE(column(*page.page, 2), (QStringList{"frei", "GEBUCHT", "besetzt · KOJENWACHT",
                                                 "besetzt", "abgefahren", "XYZ"}));
    // For the booked and the wished row the tag replaces the status code; the other rows carry
    // their code as stored.
    QCOMPARE(tags(*page.page), (QStringList{"OK", "CURRENT", "WANTED", "DEP30", "DEP", "XYZ"}));
    QCOMPARE(column(*page.page, 3), (QStringList{"1021", "1023", "", "", "", ""}));
    QCOMPARE(column(*page.page, 4),
             (QStringList{"frei", "GEBUCHT", "ausgebucht", "ausgebucht", "abgefahren", "XYZ"}));
    QVERIFY(column(*page.page, 5).front().startsWith("gelesen 20"));

    TableManager* manager = page->table_manager();
    QCOMPARE(page.window.managers, std::vector<TableManager*>{manager});
    QCOMPARE(manager->displayed_columns(), (QStringList{"time", "connection"}));
    QVERIFY(manager->button("export")->isHidden());
    // This mode displays all five columns and the export button. The three added columns were
    // filled before, as the comparisons above read them from the model while they were hidden.
    page->apply_operating_mode(true);
    QCOMPARE(manager->displayed_columns(),
             (QStringList{"time", "connection", "voyage", "status", "source"}));
    QVERIFY(!manager->button("export")->isHidden());
    const QStringList headings = {"Abfahrt", "Verbindung / Kfz", "Fahrtnummer", "Status / Kfz",
                                  "Quelle / Änderung"};
    // Logical columns start at 1 here because column 0 is the hidden one, while the list of
    // headings starts at 0.
    for (int logical = 1; logical <= 5; ++logical)
      QCOMPARE(column_heading(page->sailings_table().view(), logical), headings[logical - 1]);
    QVERIFY(read_text_file(sandbox_->layout()).contains("\"reservierer_bookings\""));

    // As high as its rows: the page scrolls, the table never does.
    QTreeView* view = page->sailings_table().view();
    // Room for all six rows but not for a seventh: with rows of 20 pixels the viewport has to be
    // at least 120 and less than 140 pixels high.
    QTRY_VERIFY(view->viewport()->height() >= 6 * view->sizeHintForRow(0));
    QVERIFY(view->viewport()->height() < 7 * view->sizeHintForRow(0));
  }

  // The blink flips the wish mark of wished rows and the active day's relief.
  void blink() {
    const std::string day = day_from_today(4);
    store_journey("B-1", day, "8:30");
    store_sailings(day, {{"10:00", "OVB"}, {"12:00", "OVB"}});
    ShownPage page(*sandbox_, 1280);
    store_wish(day, "10:00", page.window.installation_id());
    page->refresh_bookings();
    QStringList seen;
    QStringList reliefs;
    for (int tick = 0; tick < 3; ++tick) {
      // Each state is read before the flip, so the three entries are the initial state, the one
      // after the first blink and the one after the second. The row at 12:00 has no wish and has
      // to stay the same throughout.
      seen << column(*page.page, 2).join('|');
      reliefs << page->calendar()->active_day()->property("relief").toString();
      // Called directly, so the test does not have to wait for time to pass.
      page->blink();
    }
    QCOMPARE(seen, (QStringList{"besetzt · KOJENWACHT|besetzt", "besetzt|besetzt",
                                "besetzt · KOJENWACHT|besetzt"}));
    QCOMPARE(reliefs, (QStringList{"solid", "flat", "solid"}));
  }

  // Which rows can be wished, and what the button and the menu offer.
  void wish_button_and_menu_data() {
    // Only a full departure that is not the booked one can be wished. The button offers removal
    // when a wished row is selected and no full, unwished one is; a single such row turns the text
    // back to marking, as "wished and full" shows.
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("nothing") << QStringList{} << "Markierte als Kojenwacht" << false;
    QTest::newRow("booked 08:30, full")
        << QStringList{"8:30"} << "Markierte als Kojenwacht" << false;
    QTest::newRow("free") << QStringList{"7:30"} << "Markierte als Kojenwacht" << false;
    QTest::newRow("full") << QStringList{"12:00"} << "Markierte als Kojenwacht" << true;
    QTest::newRow("wished") << QStringList{"10:00"} << "Markierte Kojenwacht entfernen" << true;
    QTest::newRow("wished and free")
        << QStringList{"10:00", "7:30"} << "Markierte Kojenwacht entfernen" << true;
    QTest::newRow("wished and full")
        << QStringList{"10:00", "12:00"} << "Markierte als Kojenwacht" << true;
  }
  void wish_button_and_menu() {
    QFETCH(QStringList, selected);
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    const std::string day = day_from_today(4);
    store_journey("B-1", day, "8:30");
    store_sailings(day, {{"07:30", "OK"}, {"08:30", "OVB"}, {"10:00", "OVB"}, {"12:00", "DEP30"}});
    ShownPage page(*sandbox_, 1280);
    store_wish(day, "10:00", page.window.installation_id());
    page->refresh_bookings();

    select_rows(*page.page, selected);
    QCOMPARE(page->wish_button()->text(), text);
    QCOMPARE(page->wish_button()->isEnabled(), enabled);

    // The menu opens on a wishable row only, with the one fitting entry.
    for (const QString& time : QStringList{"7:30", "8:30", "10:00", "12:00"}) {
      page->show_booking_context_menu(row_point(*page.page, time));
      const bool wishable = time == "10:00" || time == "12:00";
      // No menu object and a menu that is not visible both count as closed.
      QVERIFY2((page->context_menu() != nullptr && page->context_menu()->isVisible()) == wishable,
               qPrintable(time));
      if (!wishable) continue;
      // Opening the menu narrows the selection to the row under the pointer. In the row "wished
      // and full" two rows were selected before, and only the one at 10:00 is left.
      QCOMPARE(page->sailings_table().selected_sailings().size(), std::size_t{1});
      QCOMPARE(page->context_menu()->actions().size(), 1);
      QCOMPARE(page->context_menu()->actions().front()->text(),
               time == "10:00" ? QStringLiteral("Kojenwacht entfernen")
                               : QStringLiteral("Als Kojenwacht markieren"));
      page->context_menu()->close();
      // Waits until the page has let go of the closed menu, so that the next time in the list
      // cannot be judged by the old one.
      QTRY_VERIFY(page->context_menu() == nullptr);
    }
  }

  // A mixed selection toggles each row on its own, with the tasks page's
  // interval and the account's trimmed user name.
  void mixed_selection_toggles_each_row() {
    const std::string day = day_from_today(4);
    store_journey("B-1", day, "8:30");
    store_sailings(day, {{"07:30", "OK"}, {"10:00", "OVB"}, {"12:00", "DEP30"}});
    ShownPage page(*sandbox_, 1280);
    page.window.set_interval(60);
    // The blanks around the name are deliberate: the stored address is compared with the trimmed
    // form below.
    page.window.user_name = "  reisende@example.org ";
    store_wish(day, "10:00", page.window.installation_id());
    page->refresh_bookings();

    // One row of each kind: 10:00 is wished and loses its wish, 12:00 is full and gains one, and
    // 7:30 is free and stays as it is. The status message does not count the free row, so its
    // third number is 0.
    select_rows(*page.page, {"10:00", "12:00", "7:30"});
    QTest::mouseClick(page->wish_button(), Qt::LeftButton);
    QCOMPARE(wished_times(page.window.installation_id()), std::set<std::string>{"12:00"});
    const auto watches = get_availability_watches(page.window.installation_id());
    // The watch for 10:00 is gone, so front() below is the new one for 12:00, which carries the
    // interval of 60 and the address.
    QCOMPARE(watches.size(), std::size_t{1});
    QCOMPARE(watches.front().interval_minutes, std::int64_t{60});
    QCOMPARE(watches.front().email_address, std::string("reisende@example.org"));
    QCOMPARE(
        page.window.status,
        QStringLiteral("1 Kojenwacht(en) markiert, 1 entwünscht, 0 nicht markierbar. Nur "
                       "besetzte, nicht bereits gebuchte Abfahrten können Kojenwachten sein."));
    // The window is told once for the whole batch, not once per row.
    QCOMPARE(page.window.refresh_watches_calls, 1);
    QCOMPARE(column(*page.page, 2), (QStringList{"frei", "besetzt", "besetzt · KOJENWACHT"}));
    // The toggled rows stay selected, so the button offers the way back.
    QCOMPARE(page->wish_button()->text(), QStringLiteral("Markierte als Kojenwacht"));
    select_rows(*page.page, {"12:00"});
    QCOMPARE(page->wish_button()->text(), QStringLiteral("Markierte Kojenwacht entfernen"));

    // Nothing wishable selected: the hint, and nothing stored changes.
    select_rows(*page.page, {"7:30"});
    // Called directly because the button is disabled while only a free row is selected, and a
    // click on it would reach nothing.
    page->add_selected_watch();
    QCOMPARE(page.window.infos.size(), 1);
    QVERIFY(page.window.infos.front().startsWith("Kojenwacht: Bitte eine besetzte"));
    QCOMPARE(wished_times(page.window.installation_id()), std::set<std::string>{"12:00"});
  }

  // A toggle that fails stops there; the ones before it stay.
  void failing_toggle_keeps_the_earlier_ones() {
    const std::string day = day_from_today(4);
    store_journey("B-1", day, "8:30");
    store_sailings(day, {{"10:00", "OVB"}, {"12:00", "OVB"}, {"14:00", "OVB"}});
    // The trigger makes the database refuse just the insert for 12:00. Its text "gesperrt" has to
    // come through in the window's error message, which shows that the cause is passed on.
    with_connection(sandbox_->db(), [](sqlite::Connection& c) {
      c.exec_script(
          "CREATE TRIGGER refuse_noon BEFORE INSERT ON availability_watches "
          "WHEN NEW.departure_time = '12:00' BEGIN SELECT RAISE(ABORT, 'gesperrt'); END;");
    });
    ShownPage page(*sandbox_, 1280);
    // Rows are toggled in this order: 10:00 is stored, 12:00 is refused and 14:00 is not tried.
    // That 10:00 remains shows that each toggle is stored on its own and not undone with the
    // failing one.
    select_rows(*page.page, {"10:00", "12:00", "14:00"});
    page->add_selected_watch();
    QCOMPARE(page.window.errors.size(), 1);
    QVERIFY(page.window.errors.front().contains("gesperrt"));
    QCOMPARE(wished_times(page.window.installation_id()), std::set<std::string>{"10:00"});
    // After a failure the window is not asked to refresh its watches, even though one toggle was
    // stored.
    QCOMPARE(page.window.refresh_watches_calls, 0);
    // The page stays usable.
    QCOMPARE(page->sailings_table().row_count(), 3);
    QVERIFY(page->wish_button()->isEnabled());
  }

  // Online at most every ten minutes; in between the stored timetable.
  void refresh_once_then_from_cache() {
    const std::string day = day_from_today(3);
    // Declared before the page, so the simulator is destroyed after it and outlives whatever the
    // page still has running.
    faehre::testing::SimulatedGateway gateway(scenario_for({day}));
    store_journey("B-0", day, "10:30");
    ShownPage page(*sandbox_, 1280);
    page->set_gateway_options(quick_gateway());
    // Nothing is stored for this day yet, so every row seen later came through the refresh.
    QCOMPARE(page->sailings_table().row_count(), 0);

    page->refresh_selected_booking();
    QCOMPARE(page.window.job_labels, QStringList{"Gespeicherter Fahrplan ist sichtbar; die "
                                                 "Online-Fassung wird lesend aktualisiert ..."});
    // The job ends through the event loop, which this wait keeps running. Comparing the whole
    // error list next, instead of its size, puts the message into the test output when something
    // went wrong.
    QTRY_VERIFY_WITH_TIMEOUT(!page.window.busy(), 20000);
    QCOMPARE(page.window.errors, QStringList{});
    // The number of rows is taken from the result, because the timetable comes from the
    // simulator's scenario and not from this test.
    const int rows = page->sailings_table().row_count();
    QVERIFY(rows > 0);
    QCOMPARE(
        page.window.status,
        QStringLiteral("%1 Abfahrten für die ausgewählte gebuchte Fahrt angezeigt.").arg(rows));
    QVERIFY(column(*page.page, 2).contains("GEBUCHT"));
    const std::size_t asked = gateway.sim().request_count_to(TIMETABLE_PATH);
    QCOMPARE(asked, std::size_t{1});

    // Double click asks again: within ten minutes the cache answers.
    QTest::mouseDClick(page->sailings_table().view()->viewport(), Qt::LeftButton);
    // Still one label: the second request was answered without starting another job. The request
    // count below confirms it on the simulator's side.
    QCOMPARE(page.window.job_labels.size(), 1);
    QCOMPARE(page.window.status,
             QStringLiteral("%1 Abfahrten sofort aus dem Cache angezeigt. Der nächste Online-Abruf "
                            "ist nach 10 Minuten möglich.")
                 .arg(rows));
    QCOMPARE(gateway.sim().request_count_to(TIMETABLE_PATH), asked);
  }

  // A refresh that ends after another journey was chosen is stored; the table
  // shows it only when the chosen journey has the same route day, marked
  // against the chosen journey.
  void late_refresh_data() {
    QTest::addColumn<bool>("same_day");
    QTest::newRow("another day") << false;
    QTest::newRow("same route day") << true;
  }
  void late_refresh() {
    QFETCH(bool, same_day);
    const std::string first = day_from_today(3);
    // In the case of the same day both journeys share the hour-old sailings stored below;
    // otherwise those belong to the second day alone and the first day has none.
    const std::string second = same_day ? first : day_from_today(6);
    faehre::testing::SimulatedGateway gateway(scenario_for({first, second}));
    store_journey("B-0", first, "10:30");
    store_journey("B-1", second, "07:30");
    // Read an hour ago, so the first journey's day is due online.
    store_sailings(second, {{"09:15", "OK"}, {"11:45", "OVB"}}, "DEDAG", "DEWYK",
                   std::chrono::system_clock::now() - std::chrono::hours(1));
    ShownPage page(*sandbox_, 1280);
    // The gate holds the job at the creation of its client until the test has chosen the other
    // journey, which makes the order of events certain instead of a matter of timing. The lambda
    // copies the shared future, so it stays valid on the job thread, and the limit of 20 seconds
    // keeps a gate that is never opened from blocking for good.
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> opened = gate->get_future().share();
    page->set_gateway_options(
        quick_gateway([opened] { opened.wait_for(std::chrono::seconds(20)); }));
    // Looks journeys up by number, because their positions differ between the two cases: on the
    // same day B-1 at 07:30 comes before B-0 at 10:30, on different days after it.
    const auto position = [&](const char* number) {
      for (std::size_t i = 0; i < page->bookings().size(); ++i)
        if (page->bookings()[i].booking_number == number) return static_cast<int>(i);
      return -1;
    };

    page->select_booking_index(position("B-0"), false);
    page->refresh_selected_booking();
    // Shows that the job is really under way and held, without which the change of selection would
    // not happen during a refresh.
    QVERIFY(page.window.busy());
    page->select_booking_index(position("B-1"), false);
    gate->set_value();
    QTRY_VERIFY_WITH_TIMEOUT(!page.window.busy(), 20000);
    QCOMPARE(page.window.errors, QStringList{});

    QCOMPARE(page->current_booking()->booking_number, std::string("B-1"));
    // The table keeps the journey its rows are marked against. It has to be the chosen one, not
    // the one the refresh was started for.
    QCOMPARE(page->sailings_table().marked_for()->booking_number, std::string("B-1"));
    const QStringList times = column(*page.page, 1);
    if (same_day) {
      // 9:15 existed only in the old stored timetable, so its absence shows that the fetched one
      // replaced it. 7:30 is the departure of B-1 and carries the mark, although the refresh began
      // for B-0 at 10:30.
      QVERIFY2(!times.contains("9:15") && times.contains("7:30"), qPrintable(times.join(' ')));
      QCOMPARE(tags(*page.page)[times.indexOf("7:30")], QStringLiteral("CURRENT"));
      QCOMPARE(page.window.status,
               QStringLiteral("%1 Abfahrten für die ausgewählte gebuchte Fahrt angezeigt.")
                   .arg(times.size()));
    } else {
      // The result belongs to a day that is no longer on screen: the stored rows of the chosen day
      // stay, and the status does not report sailings as displayed.
      QCOMPARE(times, (QStringList{"9:15", "11:45"}));
      QVERIFY(!page.window.status.contains("angezeigt."));
    }
    // The first journey's day was stored all the same.
    QVERIFY(
        coverage_is_fresh(first, "DEDAG", "DEWYK", BOOKED_REFRESH_MINUTES / 60.0, sandbox_->db()));
  }

  // A refresh the gateway refuses goes the window's error path; the stored
  // timetable stays and the page stays usable.
  void failing_refresh_keeps_the_stored_timetable() {
    const std::string day = day_from_today(3);
    sim::Scenario scenario = scenario_for({day});
    scenario.controls.refuse_logins = true;
    faehre::testing::SimulatedGateway gateway(scenario);
    store_journey("B-0", day, "10:30");
    // Stored as read an hour ago, beyond the ten minutes in which the cache would answer, so the
    // page has to go online and meets the refusal.
    store_sailings(day, {{"10:30", "DEP30"}, {"12:30", "OVB"}}, "DEDAG", "DEWYK",
                   std::chrono::system_clock::now() - std::chrono::hours(1));
    ShownPage page(*sandbox_, 1280);
    page->set_gateway_options(quick_gateway());
    page->refresh_selected_booking();
    QTRY_VERIFY_WITH_TIMEOUT(!page.window.busy(), 20000);
    QCOMPARE(page.window.errors.size(), 1);
    // The message is shown to the user, so the password used for the refused login must not appear
    // in it.
    QVERIFY(!page.window.errors.front().contains(PASSWORD));
    QCOMPARE(column(*page.page, 1), (QStringList{"10:30", "12:30"}));
    select_rows(*page.page, {"12:30"});
    QVERIFY(page->wish_button()->isEnabled());
  }

  // Stored journeys the page cannot map or read: clear texts, a usable page.
  void unreadable_journeys() {
    const std::string day = day_from_today(2);
    store_journey("B-1", day, "8:30");
    store_sailings(day, {{"08:30", "OK"}});
    store_journey("B-2", day, "9:30", "Atlantis", "Wyk / Föhr");
    store_journey("B-3", day_from_today(5), "11:00");  // no stored sailings
    // Overwrites the date in the database after storing, keeping year and month and replacing the
    // day by "x9", so the text can no longer be read as a date.
    with_connection(sandbox_->db(), [&](sqlite::Connection& c) {
      c.exec_script("UPDATE booking_journeys SET departure_date = '" +
                    day_from_today(5).substr(0, 8) + "x9' WHERE booking_number = 'B-3'");
    });
    ShownPage page(*sandbox_, 1280);
    // Journeys that cannot be mapped or read are still listed; only their sailings are missing.
    QCOMPARE(page->bookings().size(), std::size_t{3});
    // Finds journeys by number, so the test does not depend on where an unreadable date is sorted.
    const auto find = [&](const char* number) {
      for (std::size_t i = 0; i < page->bookings().size(); ++i)
        if (page->bookings()[i].booking_number == number) return static_cast<int>(i);
      return -1;
    };
    page->select_booking_index(find("B-1"), false);
    QCOMPARE(page->sailings_table().row_count(), 1);

    // Unknown harbour: the table empties, opening it warns without going online.
    page->select_booking_index(find("B-2"), false);
    QCOMPARE(page->sailings_table().row_count(), 0);
    // An unknown harbour ends in a warning before a job is started, as the empty list of job
    // labels shows.
    page->refresh_selected_booking();
    QCOMPARE(page.window.warnings,
             QStringList{"Kojenwacht: Die Häfen dieser Fahrt konnten nicht zugeordnet werden."});
    QVERIFY(page.window.job_labels.isEmpty());

    // Back to a readable one, then an unreadable date: the old rows do not stay.
    page->select_booking_index(find("B-1"), false);
    page->select_booking_index(find("B-3"), false);
    QCOMPARE(page->sailings_table().row_count(), 0);
    QCOMPARE(page.window.status,
             QStringLiteral("Das Abfahrtsdatum dieser gebuchten Fahrt ist kein gültiges Datum."));
    // Without a readable date there is no day the calendar could mark as active.
    QCOMPARE(page->calendar()->active_day(), nullptr);
    QVERIFY(page.window.job_labels.isEmpty());
    QCOMPARE(page.window.errors, QStringList{});
  }

  // Re-reading keeps the journey by its id, and falls back to the first.
  void refresh_keeps_the_selection() {
    store_journey("B-1", day_from_today(2), "8:30");
    store_journey("B-2", day_from_today(4), "8:30");
    ShownPage page(*sandbox_, 1280);
    page->select_booking_index(1, false);
    // The id is remembered and not the position, since the position is about to change.
    const std::int64_t chosen = page->current_booking()->id;
    // Tomorrow's journey goes to the front of the list, so the chosen B-2 moves from position 1 to
    // 2. Keeping the position instead of the id would select B-1.
    store_journey("B-0", day_from_today(1), "8:30");
    page->refresh_bookings();
    QCOMPARE(page->current_booking()->id, chosen);
    QCOMPARE(page->current_index(), 2);
    // One call from showing the page and one from reading the bookings again.
    QCOMPARE(page.window.account_panel_calls, 2);
    with_connection(sandbox_->db(), [&](sqlite::Connection& c) {
      // An inactive journey drops out of the list, so its id is no longer found and the selection
      // falls back to position 0, which is now B-0.
      c.exec_script("UPDATE booking_journeys SET active = 0 WHERE booking_number = 'B-2'");
    });
    page->refresh_bookings();
    QCOMPARE(page->current_index(), 0);
    QCOMPARE(page->current_booking()->booking_number, std::string("B-0"));
  }

  // The buttons of the action row reach the window.
  void actions_reach_the_window() {
    // No journey is stored on purpose: the one click that needs a selected journey ends in the
    // hint, while the other two reach the window all the same.
    ShownPage page(*sandbox_, 1280);
    QTest::mouseClick(child<QPushButton>(page.page.get(), "check_button"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(page.page.get(), "refresh_button"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(page.page.get(), "update_button"), Qt::LeftButton);
    QCOMPARE(page.window.check_all_calls, 1);
    QCOMPARE(page.window.refresh_all_calls, 1);
    QCOMPARE(page.window.infos,
             QStringList{"Kojenwacht: Bitte zuerst oben eine gebuchte Fahrt auswählen."});
  }

  // The account panel's slot takes room only while it holds a panel.
  void account_slot_takes_room_only_when_filled() {
    ShownPage page(*sandbox_, 1280);
    QWidget* slot = page->account_panel_slot();
    QWidget* intro = child<QWidget>(page.page.get(), "intro_row");
    QTRY_VERIFY(!slot->isVisible());
    // The position of the row below an empty slot is the reference for the checks that follow; it
    // is taken only after the slot has disappeared.
    const int top = intro->y();
    auto* panel = new QLabel(QStringLiteral("Konto einrichten"), slot);
    slot->layout()->addWidget(panel);
    QTRY_VERIFY(slot->isVisible());
    // The row below has to move down by the panel's height and a gap of at least 8 pixels. The
    // waits are needed because the slot and the layout react through events.
    QTRY_VERIFY(intro->y() >= top + panel->sizeHint().height() + 8);
    // A panel that is hidden counts like none, although it is still in the slot's layout. Deleting
    // it below has to have the same effect.
    panel->hide();
    QTRY_VERIFY(!slot->isVisible());
    panel->show();
    QTRY_VERIFY(slot->isVisible());
    delete panel;
    QTRY_VERIFY(!slot->isVisible());
    // Back at the exact old position: an emptied slot may not leave its gap behind.
    QTRY_COMPARE(intro->y(), top);
  }

  // The wheel scrolls the page by one step wherever the pointer is on it,
  // over the table too, and only while the page is shown.
  void wheel_scrolls_the_page() {
    const std::string day = day_from_today(4);
    store_journey("B-1", day, "8:30");
    std::vector<StoredSailing> many;
    // Hours 5 to 21 give 17 sailings, which make the page much taller than the window of 400
    // pixels.
    for (int hour = 5; hour < 22; ++hour) many.push_back({std::to_string(hour) + ":15", "OK"});
    store_sailings(day, many);
    ShownPage page(*sandbox_, 1280, 400);
    QScrollBar* bar = page->scroll_area()->verticalScrollBar();
    // The turns below go two steps down before one goes up. With less room the bar would stop at
    // its end and move by less than a full step.
    QTRY_VERIFY(bar->maximum() > 2 * bar->singleStep());
    const auto turn = [&](QWidget* target, int delta, QPoint global) {
      // Local and global position describe the same point, and 120 is one notch of a usual wheel.
      // The event is sent straight to the widget, so the real pointer plays no part.
      QWheelEvent wheel(target->mapFromGlobal(global), global, {}, {0, delta}, Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(target, &wheel);
    };
    QWidget* table = page->sailings_table().view()->viewport();
    QWidget* route = child<QLabel>(page.page.get(), "route_label");
    const QPoint inside = page->scroll_area()->viewport()->mapToGlobal(QPoint(200, 200));
    struct Turn {
      QWidget* target;
      int delta;
      QPoint at;
      int moved;  // in steps
    };
    // A negative delta scrolls down, so the bar goes from 0 to 1, 2 and back to 1 step. The last
    // turn goes to the label too, but its point lies far to the right of the page; the position of
    // the pointer decides, not the widget that gets the event.
    const std::vector<Turn> turns = {{route, -120, inside, 1},
                                     {table, -120, inside, 1},
                                     {route, 120, inside, -1},
                                     {route, -120, inside + QPoint(5000, 0), 0}};
    for (const Turn& t : turns) {
      const int before = bar->value();
      turn(t.target, t.delta, t.at);
      QCOMPARE(bar->value() - before, t.moved * bar->singleStep());
    }
    page->hide();
    // Read again after hiding, so only the turn itself is measured.
    const int before = bar->value();
    turn(route, -120, inside);
    QCOMPARE(bar->value(), before);
  }

 private:
  // A file that cannot be opened reads as empty, so the check on its contents fails instead of the
  // test breaking off.
  static QString read_text_file(const std::filesystem::path& path) {
    QFile file(QString::fromStdString(path.string()));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }

  std::unique_ptr<PageSandbox> sandbox_;
};

// Supplies main() with a QApplication, which the widgets need. The class with Q_OBJECT is defined
// in this source file, so the generated .moc has to be included after it.
QTEST_MAIN(BookingsPageTest)
#include "bookings_page_qtest.moc"
