// Renders the bookings page with a few stored journeys to PNG files in the
// build folder, for a person to look at: 1280 and 360 px wide, normal and
// expert, and a wished row in both blink phases. Under Xvfb
// (QT_QPA_PLATFORM=xcb) it shows a real window; CI runs it offscreen.
#include <QDir>
#include <QTreeView>
#include <QtTest>

#include "desktop/app/bookings/booking_cards.h"
#include "desktop/app/bookings/sailings_table.h"
#include "desktop/toolkit/window_style.h"
#include "tests/desktop/bookings/bookings_fixture.h"
#include "watch/availability_watches.h"

using namespace faehre;
using namespace faehre::ui;
using namespace faehre::ui::testing;

class BookingsRender : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    configure_windows_style();
    QVERIFY(QDir().mkpath(KOJENWACHT_RENDER_DIR));
  }

  void render_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("expert");
    QTest::newRow("bookings_1280_normal") << 1280 << 800 << false;
    QTest::newRow("bookings_1280_expert") << 1280 << 800 << true;
    QTest::newRow("bookings_430_normal") << 430 << 1200 << false;  // calendar below the text
    QTest::newRow("bookings_360_normal") << 360 << 1500 << false;
    QTest::newRow("bookings_360_expert") << 360 << 1500 << true;
  }
  void render() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, expert);
    PageSandbox sandbox;
    const std::string day = store_demo_journeys();
    ShownPage page(sandbox, width, height);
    store_wish(day, "14:30", page.window.installation_id());
    page.window.set_expert_mode(expert);
    page->apply_operating_mode(expert);
    page->refresh_bookings();
    QVERIFY(QTest::qWaitForWindowExposed(page.page.get()));
    // The strip and the wrapping settle once idle.
    QTRY_COMPARE(static_cast<int>(page->cards()->cards().size()), page->cards()->limit());
    settle();
    save(*page.page, QTest::currentDataTag());
  }

  void render_blink() {
    PageSandbox sandbox;
    const std::string day = store_demo_journeys();
    ShownPage page(sandbox, 1280, 800);
    store_wish(day, "14:30", page.window.installation_id());
    page->refresh_bookings();
    QVERIFY(QTest::qWaitForWindowExposed(page.page.get()));
    settle();
    save(*page.page, "bookings_wish_on");
    page->blink();
    QVERIFY(!page->blink_phase());
    save(*page.page, "bookings_wish_off");
  }

 private:
  // Lets posted layout and rebuild work run before a picture is taken.
  static void settle() {
    for (int round = 0; round < 3; ++round) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
    }
  }

  // Journeys like the demo account's; returns the first one's day.
  static std::string store_demo_journeys() {
    const std::string first = day_from_today(3);
    store_journey("MF-2025-081537", first, "10:30");
    store_journey("MF-2025-081537", day_from_today(10), "15:30", "Wyk / Föhr", "Dagebüll");
    store_journey("MF-2025-082004", day_from_today(6), "09:15", "Schlüttsiel", "Hooge");
    store_journey("MF-2025-090112", first, "16:30", "Wyk / Föhr", "Dagebüll");
    store_journey("MF-2025-090377", day_from_today(17), "07:00");
    store_sailings(first, {{"05:30", "OK", "1101"},
                           {"07:00", "OK", "1102"},
                           {"08:30", "OK", "1103"},
                           {"10:30", "DEP30", "1104"},
                           {"12:30", "OK", "1105"},
                           {"14:30", "OVB", "1106"},
                           {"16:30", "OVB", "1107"},
                           {"18:30", "OK", "1108"}});
    return first;
  }

  static void save(QWidget& page, const char* name) {
    const QDir out(KOJENWACHT_RENDER_DIR);
    QVERIFY(page.grab().save(out.filePath(QString::fromLatin1(name) + ".png")));
  }
};

QTEST_MAIN(BookingsRender)
#include "bookings_render_qtest.moc"
