// The real main window in a sandbox, against the loopback gateway and status
// service.
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>
#include <QtTest>
#include <chrono>
#include <future>

#include "base/errors.h"
#include "base/timestamps.h"
#include "core/booked_checks.h"
#include "core/booking_store.h"
#include "core/canonical_json.h"
#include "core/config.h"
#include "core/credentials.h"
#include "core/installation_id.h"
#include "core/migrations.h"
#include "core/service_policy.h"
#include "core/signature.h"
#include "desktop/app/bookings/booking_cards.h"
#include "desktop/app/bookings/bookings_page.h"
#include "desktop/app/help/help_page.h"
#include "desktop/app/page_host.h"
#include "desktop/app/reservierer_app.h"
#include "desktop/app/window_texts.h"
#include "desktop/toolkit/table_columns.h"
#include "desktop/toolkit/table_manager.h"
#include "desktop/toolkit/tooltips.h"
#include "sim/status_service.h"
#include "tests/desktop/app/desktop_sandbox.h"
#include "tests/support/recording_tool.h"
#include "tests/support/simulated_gateway.h"

namespace faehre::ui {
namespace {

using namespace std::chrono;

QString read_file(const std::filesystem::path& path) {
  QFile file(QString::fromStdString(path.string()));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

// Closes every modal window that opens and counts them.
class ModalCloser : public QObject {
 public:
  // A modal dialog runs an event loop of its own inside the call that opened it. The timer keeps
  // firing in that loop and closes the dialog; without it the test would hang there.
  ModalCloser() {
    connect(&timer_, &QTimer::timeout, this, [this] {
      if (QWidget* modal = QApplication::activeModalWidget()) {
        // The text is taken before close, which may delete the dialog. A dialog without a label of
        // this name is counted but leaves no text, so texts can be shorter than closed.
        if (auto* text = modal->findChild<QLabel*>(QStringLiteral("message")))
          texts << text->text();
        ++closed;
        modal->close();
      }
    });
    timer_.start(20);
  }
  int closed = 0;
  QStringList texts;

 private:
  QTimer timer_;
};

// What a person would see as broken on a laid-out page: labels whose text
// does not fit the room they were given, and Windows words on Linux.
QStringList faults_on(QWidget* page) {
  QStringList faults;
  for (QLabel* label : page->findChildren<QLabel*>()) {
    if (!label->isVisibleTo(page) || label->text().isEmpty()) continue;
    // A wrapping label takes the width it gets and needs the height its text has at that width.
    // One that does not wrap needs both sides of its size hint, since Qt would cut it silently.
    const bool fits = label->wordWrap() ? label->height() >= label->heightForWidth(label->width())
                                        : label->width() >= label->sizeHint().width() &&
                                              label->height() >= label->sizeHint().height();
    if (!fits)
      faults << QStringLiteral("abgeschnitten %1x%2/%3: ")
                        .arg(label->width())
                        .arg(label->height())
                        .arg(label->heightForWidth(label->width())) +
                    label->text().left(60);
  }
  QStringList texts;
  // Hidden labels are searched too, unlike in the check of the sizes above, and so are button
  // texts. The words are matched with their case.
  for (QLabel* label : page->findChildren<QLabel*>()) texts << label->text();
  for (QAbstractButton* button : page->findChildren<QAbstractButton*>()) texts << button->text();
  for (const QString& text : texts) {
    for (const char* word : {"EXE", ".exe", "Windows"}) {
      if (text.contains(QLatin1String(word)))
        faults << QStringLiteral("Windows-Wort: ") + text.left(60);
    }
  }
  return faults;
}

}  // namespace

// Each test function, and each row of its data, gets a new sandbox and at most one window. Jobs
// run in the background and report through an event queue that the window empties in ticks, so
// tests wait with the QTRY macros, which keep the event loop running. Where a test counts events
// or statuses, it first waits until the window's own start-up work is over.
class WindowTest : public QObject {
  Q_OBJECT

 private:
  // Declared before the window so that it is destroyed after it, as cleanup does by hand.
  std::unique_ptr<testing::DesktopSandbox> box_;
  std::unique_ptr<ReserviererApp> window_;
  // Status texts in the order they came, from the start of the test or its last clear. A first
  // entry also tells open_started_window that the stored bookings have been read.
  QStringList statuses_;

  // The databases must exist before the window reads them. The signal is connected after
  // construction, so a text set by the constructor is not recorded and statuses_ stays empty until
  // the window does something.
  ReserviererApp& open_window() {
    initialize_project_databases();
    window_ = std::make_unique<ReserviererApp>();
    connect(window_.get(), &ReserviererApp::status_changed, this,
            [this](const QString& text) { statuses_ << text; });
    return *window_;
  }

  // The window has read the stored bookings once (150 ms after it was
  // built), so that reading's status cannot land after a test's own.
  ReserviererApp& open_started_window() {
    ReserviererApp& window = open_window();
    // A timeout gives just a warning, because a function that returns a reference cannot use the
    // test macros, which return without a value. The test then goes on with the window as it is.
    if (!QTest::qWaitFor([this] { return !statuses_.isEmpty(); }, 10000)) {
      qWarning("the window did not read the stored bookings within 10 s");
    }
    return window;
  }

  // The first policy answer is in; nothing else posts events on its own for
  // a minute.
  void settle(ReserviererApp& window) {
    // On a timeout the macro returns from settle, not from the test that called it, though the
    // failure is recorded. Tests that compare exact event counts call this first, or the policy
    // answer would be counted with their own events.
    QTRY_VERIFY_WITH_TIMEOUT(window.service_status() != QString::fromUtf8(POLICY_NOT_CHECKED),
                             15000);
  }

  void store_account() {
    write_generic_credential(DEFAULT_BOOKING_CREDENTIAL_TARGET, testing::TEST_USER,
                             testing::TEST_PASSWORD);
  }

 private slots:
  void init() {
    box_ = std::make_unique<testing::DesktopSandbox>();
    statuses_.clear();
  }
  void cleanup() {
    window_.reset();
    box_.reset();
  }

  void window_is_built_complete() {
    // Uses open_window, not open_started_window: the first status and the unchecked policy line
    // are there just until the start-up reading and the policy answer replace them.
    ReserviererApp& window = open_window();
    QVERIFY(window.isVisible());
    QCOMPARE(window.windowTitle(), QStringLiteral("Kojenwacht 2.9.6"));
    QCOMPARE(window.size(), QSize(1280, 800));
    QCOMPARE(window.minimumSize(), QSize(360, 520));
    QCOMPARE(window.status_text(), QStringLiteral("Bereit."));
    QCOMPARE(window.service_status(), QString::fromUtf8(POLICY_NOT_CHECKED));
    QVERIFY(window.menuWidget() == nullptr);
    QVERIFY(window.progress_strip()->isHidden());
    const auto& pages = window.page_host()->pages();
    QCOMPARE(pages.size(), std::size_t{4});
    QCOMPARE(pages[0], window.page(PageId::bookings));
    QCOMPARE(pages[1], window.page(PageId::settings));
    QCOMPARE(pages[2], window.page(PageId::tasks));
    QCOMPARE(pages[3], window.page(PageId::help));
    QCOMPARE(window.page_host()->selected(), window.page(PageId::bookings));
    for (QPushButton* button : window.toolbar_buttons()) QVERIFY(Tooltip::of(button) != nullptr);
    // The toolbar's buttons lead to their pages; only the selected one is shown.
    const PageId targets[] = {PageId::bookings, PageId::settings, PageId::tasks, PageId::help};
    // Starts at 1 because button 0 starts the online reading and has no entry among the targets;
    // button i belongs to targets[i - 1].
    for (int i = 1; i < 5; ++i) {
      window.toolbar_buttons()[static_cast<std::size_t>(i)]->click();
      QWidget* expected = window.page(targets[i - 1]);
      QCOMPARE(window.page_host()->selected(), expected);
      for (QWidget* page : pages) QCOMPARE(page->isVisible(), page == expected);
    }
    QCOMPARE(window.page_host()->select(), QStringLiteral("help"));
  }

  void toolbar_and_header_follow_the_width_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("first");
    QTest::addColumn<int>("columns");
    // Widths from the layout rule's own summary of five buttons.
    QTest::newRow("925") << 925 << "Online-Buchungen lesen" << 5;
    // With the long names 925 pixels hold five columns and 555 three, and one pixel less costs a
    // column: 5 × 185 = 925 and 3 × 185 = 555. 740, which is 4 × 185, still holds four.
    QTest::newRow("924") << 924 << "Online-Buchungen lesen" << 4;
    QTest::newRow("740") << 740 << "Online-Buchungen lesen" << 4;
    QTest::newRow("555") << 555 << "Online-Buchungen lesen" << 3;
    QTest::newRow("554") << 554 << "Online-Buchungen lesen" << 2;
    QTest::newRow("520") << 520 << "Online-Buchungen lesen" << 2;
    QTest::newRow("519") << 519 << "Buchungen" << 3;
    QTest::newRow("450") << 450 << "Buchungen" << 3;
    QTest::newRow("449") << 449 << "Buchungen" << 2;
    QTest::newRow("420") << 420 << "Buchungen" << 2;
    // Columns do not simply fall with the width: at 419 there are three again, where 420 still has
    // two.
    QTest::newRow("419") << 419 << "Buchungen" << 3;
    QTest::newRow("300") << 300 << "Buchungen" << 3;
  }
  void toolbar_and_header_follow_the_width() {
    QFETCH(int, width);
    QFETCH(QString, first);
    QFETCH(int, columns);
    ReserviererApp& window = open_started_window();
    // Resizes the toolbar itself, as the window's own minimum width of 360 would not allow the 300
    // of the last row.
    window.toolbar()->resize(width, window.toolbar()->height());
    const auto& buttons = window.toolbar_buttons();
    QCOMPARE(buttons[0]->text(), first);
    QCOMPARE(buttons[1]->text(),
             first == "Buchungen" ? QStringLiteral("Fahrten") : QStringLiteral("Gebuchte Fahrten"));
    auto* grid = qobject_cast<QGridLayout*>(window.toolbar()->layout());
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      int row = 0, column = 0, rows = 0, spans = 0;
      grid->getItemPosition(grid->indexOf(buttons[i]), &row, &column, &rows, &spans);
      // Buttons fill the grid row by row. With three columns the last of the five, index 4, sits
      // at row 4 / 3 = 1 and column 4 % 3 = 1.
      QCOMPARE(row, static_cast<int>(i) / columns);
      QCOMPARE(column, static_cast<int>(i) % columns);
    }
    // The header's rule at the same width.
    window.header()->resize(width + 100, window.header()->height());
    auto* header = qobject_cast<QGridLayout*>(window.header()->layout());
    int row = 0, column = 0, rows = 0, spans = 0;
    header->getItemPosition(header->indexOf(window.safety_label()), &row, &column, &rows, &spans);
    // The 100 pixels added put the rows 520 and 519 at header widths of 620 and 619, on either
    // side of the limit where the safety label moves below and starts to wrap.
    const bool below = width + 100 < 620;
    QCOMPARE(row, below ? 1 : 0);
    QCOMPARE(window.safety_label()->wordWrap(), below);
  }

  void booking_cards_get_tighter_in_a_narrow_toolbar() {
    ReserviererApp& window = open_started_window();
    auto* card =
        new QPushButton(QStringLiteral("Mo., 12.07. 10:30"),
                        qobject_cast<BookingsPage*>(window.page(PageId::bookings))->cards());
    card->setProperty("faehreStyle", "Card.TButton");
    card->ensurePolished();
    const QSize wide = card->sizeHint();
    // Crosses the limit between 420 and 419 pixels: the card loses 6 pixels in width and 4 in
    // height, and gets exactly the old size back at 420. The size hint has to be asked for anew
    // each time.
    window.toolbar()->resize(419, window.toolbar()->height());
    card->ensurePolished();
    const QSize narrow = card->sizeHint();
    QCOMPARE(wide - narrow, QSize(6, 4));
    window.toolbar()->resize(420, window.toolbar()->height());
    QCOMPARE(card->sizeHint(), wide);
  }

  void second_job_is_refused_and_the_first_goes_on() {
    ReserviererApp& window = open_started_window();
    // Holds the first job in its thread until the test lets go, so the window is certainly busy
    // when the second job is offered. The job has the future alone: if a check fails early, the
    // promise is destroyed, the future becomes ready and the wait still ends.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    QStringList done;
    QVERIFY(window.worker(
        QStringLiteral("Erster Schritt ..."),
        [released] {
          released.wait();
          return std::any(42);
        },
        [&done](std::any result) { done << QString::number(std::any_cast<int>(result)); }));
    QVERIFY(window.busy());
    QCOMPARE(window.status_text(), QStringLiteral("Erster Schritt ..."));
    bool second_ran = false;
    // worker returns false for a job it refuses; neither of the two functions is then called. The
    // refusal shows in the status bar in place of the first job's text.
    QVERIFY(!window.worker(
        QStringLiteral("Zweiter Schritt ..."),
        [&second_ran] {
          second_ran = true;
          return std::any();
        },
        [](std::any) {}));
    QCOMPARE(window.status_text(), QString::fromUtf8(BUSY_MESSAGE));
    release->set_value();
    // The job's result travels in a std::any to the completion, which has to name the exact type
    // stored, int here. The completion needs the event loop, so waiting must keep that loop going.
    QTRY_COMPARE_WITH_TIMEOUT(done, QStringList{"42"}, 10000);
    QVERIFY(!window.busy());
    QVERIFY(!second_ran);
  }

  void progress_burst_is_handled_in_ticks() {
    ReserviererApp& window = open_started_window();
    // The counts below are exact, so the policy answer must be out of the queue first.
    settle(window);
    for (int i = 0; i < 200; ++i) {
      CheckProgress step;
      step.processed = i + 1;
      step.total = 200;
      step.started_monotonic = monotonic_seconds();
      step.date = "2025-07-12";
      step.origin = "DEDAG";
      step.destination = "DEWYK";
      window.post_progress(step);
    }
    // One call handles a limited number of events and returns how many. No event loop runs between
    // posting and this call, so the window's own ticks have taken nothing yet.
    QCOMPARE(window.poll_once(), EVENTS_PER_TICK);
    QCOMPARE(window.pending_events(), std::size_t{200 - EVENTS_PER_TICK});
    // The window keeps answering while the rest drains tick by tick.
    std::size_t pending_when_answered = 0;
    // Runs at an early turn of the event loop, before the queue is empty. Seeing events still
    // pending there shows that the loop gets its turn between ticks rather than after the whole
    // burst.
    QTimer::singleShot(0, this, [&] { pending_when_answered = window.pending_events(); });
    QTRY_COMPARE_WITH_TIMEOUT(window.pending_events(), std::size_t{0}, 10000);
    QVERIFY(pending_when_answered > 0);
    QCOMPARE(window.status_text(), QStringLiteral("200/200: 2025-07-12 Dagebüll → Wyk / Föhr"));
    QVERIFY(!window.busy());
  }

  void a_failing_job_takes_the_error_path() {
    ReserviererApp& window = open_started_window();
    QCOMPARE(window.help_page()->error_area_text(), QString::fromUtf8(NO_ERROR_YET));
    window.progress_strip()->show();
    QVERIFY(window.worker(
        QStringLiteral("Lesen ..."),
        []() -> std::any { throw Error("Der Fährserver ist nicht erreichbar."); },
        [](std::any) { QFAIL("completion after a failure"); }));
    QTRY_VERIFY_WITH_TIMEOUT(!window.busy(), 10000);
    // The message goes to the status bar with a prefix, to the help page and last_error without
    // one, and to the log with its level.
    QCOMPARE(window.status_text(), QStringLiteral("Fehler: Der Fährserver ist nicht erreichbar."));
    QCOMPARE(window.help_page()->error_area_text(),
             QStringLiteral("Der Fährserver ist nicht erreichbar."));
    QVERIFY(window.progress_strip()->isHidden());
    QCOMPARE(window.last_error(), std::string("Der Fährserver ist nicht erreichbar."));
    const QString log = read_file(box_->log_file());
    QVERIFY(log.contains(QStringLiteral("| ERROR   | Kojenwacht | ")));
    QVERIFY(log.contains(QStringLiteral("Der Fährserver ist nicht erreichbar.")));
    // The window goes on: the next job runs.
    bool ran = false;
    QVERIFY(window.worker(
        QStringLiteral("Noch einmal ..."), [] { return std::any(); },
        [&ran](std::any) { ran = true; }));
    QTRY_VERIFY_WITH_TIMEOUT(ran, 10000);
    // A completion that fails is reported the same way.
    QVERIFY(window.worker(
        QStringLiteral("Anzeigen ..."), [] { return std::any(); },
        [](std::any) { throw Error("Die Anzeige ist fehlgeschlagen."); }));
    // The completion fails after its job has succeeded. busy must end there too, or no further job
    // would be taken.
    QTRY_COMPARE_WITH_TIMEOUT(window.status_text(),
                              QStringLiteral("Fehler: Die Anzeige ist fehlgeschlagen."), 10000);
    QVERIFY(!window.busy());
  }

  void the_mode_switch_changes_buttons_and_help_at_once() {
    ReserviererApp& window = open_started_window();
    auto* table = new QTreeView(window.page(PageId::tasks));
    set_table_columns(table, {{"name", "Name", 100}, {"state", "Status", 80}});
    TableOptions options;
    options.table_id = QStringLiteral("probe");
    options.layout_path = box_->folder() / "layout.json";
    auto* manager = new TableManager(table->parentWidget(), table, options);
    window.register_table_manager(manager);
    const QString experts = QStringLiteral("Technische Einzelheiten für Experten");
    // Taken before the first switch and compared at the end. A file that does not exist yet reads
    // as empty, so one written by a switch would stand out as well.
    const QString stored_layout = read_file(box_->folder() / "layout.json");
    for (const bool expert : {true, false, true}) {
      window.set_expert_mode(expert);
      QCOMPARE(window.expert_mode(), expert);
      QCOMPARE(window.configuration().expert_mode, expert);
      for (const char* key : {"columns", "details", "export"})
        QCOMPARE(manager->button(QString::fromLatin1(key))->isHidden(), !expert);
      QCOMPARE(window.help_page()->shown_help().contains(experts), expert);
      QCOMPARE(window.help_page()->shown_help(), help_text(expert));
    }
    // Widths are fitted again without being stored.
    QCOMPARE(read_file(box_->folder() / "layout.json"), stored_layout);
  }

  void the_service_status_follows_the_signed_policy_data() {
    QTest::addColumn<QString>("state");
    // Counted from now for the end of validity. For a shutdown the sign decides: 180 minutes ahead
    // it is announced and the window works on, one minute ago it takes effect.
    QTest::addColumn<int>("minutes_until");
    QTest::addColumn<QString>("line_start");  // empty: switched off
    QTest::addColumn<bool>("to_status_bar");
    QTest::newRow("paused") << "paused" << 180
                            << "Zentraler Betriebsstatus: Online-Abfragen sind vorübergehend "
                               "angehalten. Wartung der Fährdaten Ende spätestens: "
                            << true;
    QTest::newRow("switch-off ahead") << "shutdown" << 180
                                      << "Zentraler Kill-Switch ist vorgemerkt. Die App arbeitet "
                                         "noch bis "
                                      << false;
    QTest::newRow("released") << "enabled" << 0
                              << "Zentraler Betriebsstatus: Online-Abfragen freigegeben; geprüft "
                              << false;
    QTest::newRow("switched off") << "shutdown" << -1 << "" << false;
  }
  void the_service_status_follows_the_signed_policy() {
    QFETCH(QString, state);
    QFETCH(int, minutes_until);
    QFETCH(QString, line_start);
    QFETCH(bool, to_status_bar);
    testing::TempDir certs;
    // The policy is fetched over HTTPS, so the window must accept the test's own certificate
    // authority. The variable has to be set before the window is built, because the query goes out
    // by itself soon after.
    const sim::TlsFiles tls = sim::make_test_certificates(certs.path());
    ::setenv("KOJENWACHT_CA_FILE", tls.ca_file.c_str(), 1);
    sim::StatusService service(tls);
    const Ed25519KeyPair keys = ed25519_generate();
    // The address and the public key have to be saved before the window is built, since the window
    // asks the service on its own and needs both by then.
    AccountConfig config = load_config();
    config.status_service_url = service.url();
    config.status_service_public_key = base64_encode(keys.public_key);
    save_config(config);
    nlohmann::ordered_json d = {
        {"installation_id", get_installation_id()},
        {"issued_at", format_local_iso(time_point_cast<seconds>(system_clock::now()))},
        {"service_state", state.toStdString()},
        {"service_message", "Wartung der Fährdaten"},
        {"service_valid_until",
         format_local_iso(time_point_cast<seconds>(system_clock::now() + minutes{minutes_until}))}};
    // Signs the canonical form of the answer while it has no signature field, then adds the field.
    // Filling in or changing a field after this line would make the signature wrong.
    d["signature"] = base64_encode(ed25519_sign(keys.private_seed, canonical_json(d)));
    service.respond_with({200, {{"Content-Type", "application/json"}}, d.dump()});

    ModalCloser closer;
    ReserviererApp& window = open_started_window();
    if (!line_start.isEmpty()) {
      QTRY_VERIFY_WITH_TIMEOUT(window.service_status().startsWith(line_start), 15000);
      // Of the three lines tested here the pause alone is copied to the status bar; the other two
      // leave the text that stands there.
      QCOMPARE(window.status_text().startsWith(line_start), to_status_bar);
      QCOMPARE(closer.closed, 0);
    } else {
      // One dialog in this run, then the window closes.
      QTRY_VERIFY_WITH_TIMEOUT(window.isHidden(), 15000);
      QCOMPARE(closer.closed, 1);
      QVERIFY(closer.texts.value(0).startsWith(QStringLiteral(
          "Diese Ausgabe wurde zentral abgeschaltet.\n\nGrund: Wartung der Fährdaten\n")));
      QVERIFY(closer.texts.value(0).endsWith(
          QStringLiteral("\n\nDie lokale Datenbank wurde nicht gelöscht.")));
      // Asks once more after the switch-off. The answer must arrive as one event but open no
      // second dialog, and the count of requests at the end shows that it did not go to the
      // service again.
      window.check_service_policy_background();
      int handled = 0;
      // The macro evaluates its expression many times, so the sum gathers what the repeated polls
      // handle. After the match it is evaluated once more, which adds 0 with an empty queue.
      QTRY_COMPARE_WITH_TIMEOUT(handled += window.poll_once(), 1, 15000);
      QCOMPARE(closer.closed, 1);
      QCOMPARE(window.service_status(), QString::fromUtf8(POLICY_NOT_CHECKED));
    }
    QCOMPARE(service.requests().size(), std::size_t{1});
    ::unsetenv("KOJENWACHT_CA_FILE");
  }

  void service_status_texts_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("configured");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("until");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("to_status_bar");
    // A missing service wins over the pause: the state is paused, yet the line speaks of the
    // configuration and the paused flag stays false.
    QTest::newRow("not configured")
        << "paused" << false << ""
        << ""
        << ""
        << "Zentraler Betriebsstatus: HTTPS-Dienst ist in dieser Ausgabe noch nicht konfiguriert."
        << false;
    QTest::newRow("switch-off pending, nothing given")
        << "pending" << true << ""
        << ""
        << ""
        << "Zentraler Kill-Switch ist vorgemerkt. Die App arbeitet noch bis zum festgelegten "
           "Zeitpunkt weiter. Grund: nicht angegeben."
        << false;
    QTest::newRow("paused without time")
        << "paused" << true << "Wartung"
        << ""
        << ""
        << "Zentraler Betriebsstatus: Online-Abfragen sind vorübergehend angehalten. Wartung "
           "Ende spätestens: nicht angegeben."
        << true;
    // A failed query does not take the release back: the last signed state goes on and the cause
    // is added at the end.
    QTest::newRow("day's query failed")
        << "enabled" << true << ""
        << ""
        << "Zeitüberschreitung."
        << "Zentraler Betriebsstatus: Tagesabfrage nicht erreichbar; der letzte signierte Stand "
           "gilt weiter. Zeitüberschreitung."
        << false;
    QTest::newRow("released, never checked")
        << "enabled" << true << ""
        << ""
        << ""
        << "Zentraler Betriebsstatus: Online-Abfragen freigegeben; geprüft heute." << false;
  }
  void service_status_texts() {
    QFETCH(QString, state);
    QFETCH(bool, configured);
    QFETCH(QString, message);
    QFETCH(QString, until);
    QFETCH(QString, error);
    QFETCH(QString, line);
    QFETCH(bool, to_status_bar);
    PolicyResult policy;
    policy.configured = configured;
    policy.online_allowed = state != "paused";
    policy.shutdown_pending = state == "pending";
    policy.service_message = message.toStdString();
    policy.service_valid_until = until.toStdString();
    policy.error = error.toStdString();
    const ServiceStatusText text = service_status_text(policy);
    QCOMPARE(text.line, line);
    QCOMPARE(text.paused, to_status_bar);
  }

  void reading_online_twice_uses_the_cache_the_second_time() {
    testing::SimulatedGateway gateway;
    store_account();
    ReserviererApp& window = open_started_window();
    window.read_bookings_online();
    QCOMPARE(window.status_text(), QStringLiteral("Online-Buchungen werden nur gelesen ..."));
    QTRY_VERIFY_WITH_TIMEOUT(!window.busy(), 20000);
    QVERIFY2(window.status_text().startsWith(QStringLiteral(
                 "Lesen abgeschlossen: 1 zukünftige Buchungen mit 2 einzelnen gebuchten Fahrten")),
             qPrintable(window.status_text()));
    QVERIFY(window.status_text().contains(QStringLiteral("erfolgte direkt online.")));
    QCOMPARE(window.page_host()->selected(), window.page(PageId::bookings));

    // Leaves the bookings page so that the later check proves the second reading comes back to it,
    // even when served from the cache.
    window.select_page(PageId::help);
    window.read_bookings_online();
    QTRY_VERIFY_WITH_TIMEOUT(!window.busy(), 20000);
    // The second reading follows within seconds, so the remaining time is a little under 5 minutes
    // at most and is rounded up.
    QVERIFY2(window.status_text().contains(
                 QStringLiteral("ein erneuter Online-Abruf ist in etwa 5 Minute(n) möglich. "
                                "Online wurde nichts verändert.")),
             qPrintable(window.status_text()));
    QCOMPARE(window.page_host()->selected(), window.page(PageId::bookings));
    QVERIFY(!read_file(box_->log_file()).contains(QString::fromUtf8(testing::TEST_PASSWORD)));
  }

  void gateway_faults_reach_the_user_in_german_data() {
    QTest::addColumn<bool>("gateway_down");
    QTest::newRow("login refused") << false;
    QTest::newRow("gateway down") << true;
  }
  void gateway_faults_reach_the_user_in_german() {
    QFETCH(bool, gateway_down);
    testing::SimulatedGateway gateway;
    store_account();
    // Two kinds of failure: a gateway that is gone does not answer at all, while one that refuses
    // the login does answer. Both must end in the same error path.
    if (gateway_down)
      gateway->stop();
    else
      gateway->refuse_logins(true);
    ReserviererApp& window = open_started_window();
    window.read_bookings_online();
    QTRY_VERIFY_WITH_TIMEOUT(!window.busy(), 60000);
    const QString status = window.status_text();
    QVERIFY2(status.startsWith(QStringLiteral("Fehler: ")), qPrintable(status));
    // "Fehler: " has 8 characters; what follows must be the text on the help page.
    QCOMPARE(window.help_page()->error_area_text(), status.mid(8));
    QVERIFY(!status.contains(QString::fromUtf8(testing::TEST_PASSWORD)));
    QVERIFY(!read_file(box_->log_file()).contains(QString::fromUtf8(testing::TEST_PASSWORD)));
    // Nothing was stored, and the window takes the next job.
    QVERIFY(get_bookings(std::nullopt, true).empty());
    bool ran = false;
    QVERIFY(window.worker(
        QStringLiteral("Weiter ..."), [] { return std::any(); }, [&ran](std::any) { ran = true; }));
    QTRY_VERIFY_WITH_TIMEOUT(ran, 10000);
  }

  void an_unreadable_password_store_is_reported_not_fatal() {
    ReserviererApp& window = open_started_window();
    // A folder where the store's file should be cannot be read as one.
    const std::filesystem::path folder = box_->folder() / "store-folder";
    std::filesystem::create_directories(folder);
    // Replaces the store after the window has started, so that the next access meets the bad one.
    // The sandbox's destructor resets the default, which keeps it out of the next test.
    platform::set_default_credential_store(platform::make_file_credential_store(folder.string()));
    window.toolbar_buttons()[0]->click();
    // Checked without waiting, because the error has to show by the time the click returns. Qt
    // does not support exceptions that leave an event handler, so it must have been caught before
    // that.
    QVERIFY2(window.status_text().startsWith(QStringLiteral("Fehler: ")),
             qPrintable(window.status_text()));
    QVERIFY(!window.busy());
  }

  void reading_online_without_an_account_leads_to_the_settings() {
    ReserviererApp& window = open_started_window();
    window.read_bookings_online();
    // No account is stored in a new sandbox, so no job starts and the outcome is there as soon as
    // the call returns.
    QVERIFY(!window.busy());
    QCOMPARE(window.page_host()->selected(), window.page(PageId::settings));
    QCOMPARE(window.status_text(),
             QStringLiteral("Bitte tragen Sie zuerst E-Mail-Adresse und Kennwort des persönlichen "
                            "meineFähre-Kontos ein."));
  }

  void online_summary_texts_data() {
    QTest::addColumn<qint64>("cached");
    QTest::addColumn<qint64>("remaining");
    QTest::addColumn<qint64>("duration_ms");
    QTest::addColumn<QString>("source");
    // Remaining seconds are rounded up to whole minutes: 299 / 60 is 4.98 and gives 5, 300 gives
    // exactly 5, and 1 gives 1. A negative rest still gives 1 rather than 0.
    QTest::newRow("299 s") << qint64{1} << qint64{299} << qint64{0} << "in etwa 5 Minute(n)";
    QTest::newRow("300 s") << qint64{1} << qint64{300} << qint64{0} << "in etwa 5 Minute(n)";
    QTest::newRow("1 s") << qint64{1} << qint64{1} << qint64{0} << "in etwa 1 Minute(n)";
    QTest::newRow("below 0") << qint64{1} << qint64{-7} << qint64{0} << "in etwa 1 Minute(n)";
    QTest::newRow("online") << qint64{0} << qint64{300} << qint64{1250}
                            << "Der Abruf dauerte 1.25 Sekunden und erfolgte direkt online.";
  }
  void online_summary_texts() {
    QFETCH(qint64, cached);
    QFETCH(qint64, remaining);
    QFETCH(qint64, duration_ms);
    QFETCH(QString, source);
    OnlineRefreshResult result;
    result.served_from_cache = cached;
    result.cache_remaining_seconds = remaining;
    result.duration_ms = duration_ms;
    result.future_bookings = 2;
    result.future_journeys = 3;
    result.journeys_deactivated = 1;
    const QString summary = online_summary(result);
    QVERIFY2(summary.contains(source), qPrintable(summary));
    QVERIFY(summary.startsWith(
        QStringLiteral("Lesen abgeschlossen: 2 zukünftige Buchungen mit 3 einzelnen gebuchten "
                       "Fahrten wurden erkannt. 1 zuvor gespeicherte Online-Fahrten")));
    QVERIFY(summary.endsWith(QStringLiteral(" Online wurde nichts verändert.")));
  }

  void progress_texts_data() {
    QTest::addColumn<qint64>("processed");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<double>("elapsed");
    QTest::addColumn<QString>("detail");
    // One of ten steps took 30 s, so the nine left need 9 × 30 = 270 s, or 0:04:30. The end is
    // 10:04:30, shown without its seconds. The percentage is padded to five characters, so the
    // text does not jump when it grows.
    QTest::newRow("first of ten after 30 s")
        << qint64{1} << qint64{10} << 30.0 << " 10.0 % – ETA: 0:04:30 – Ende: 12.07.2025 10:04";
    // Without a finished step there is no rate to reckon with, so both values are replaced by
    // words instead of dividing by 0.
    QTest::newRow("nothing done yet")
        << qint64{0} << qint64{7} << 5.0 << "  0.0 % – ETA: wird berechnet – Ende: wird berechnet";
    // One step left at the same rate: 93784 s are 86400 + 7384, one day and 2:03:04, which from
    // 10:00 leads to 12:03 the next day.
    QTest::newRow("over a day") << qint64{1} << qint64{2} << 93784.0
                                << " 50.0 % – ETA: 1 day, 2:03:04 – Ende: 13.07.2025 12:03";
    QTest::newRow("two days") << qint64{1} << qint64{3} << 87300.0
                              << " 33.3 % – ETA: 2 days, 0:30:00 – Ende: 14.07.2025 10:30";
    QTest::newRow("no route days")
        << qint64{0} << qint64{0} << 1.0 << "  0.0 % – ETA: wird berechnet – Ende: wird berechnet";
  }
  void progress_texts() {
    QFETCH(qint64, processed);
    QFETCH(qint64, total);
    QFETCH(double, elapsed);
    QFETCH(QString, detail);
    CheckProgress step;
    step.processed = processed;
    step.total = total;
    step.started_monotonic = 1000.0;
    const QDateTime now(QDate(2025, 7, 12), QTime(10, 0));
    // Both clocks are passed in, the monotonic one for the elapsed time and the calendar one for
    // the end, so the texts do not depend on when the test runs.
    QCOMPARE(progress_view(step, 1000.0 + elapsed, 1000.0, now).detail, detail);
  }

  void checking_all_timetables_with_one_failing_day() {
    testing::SimulatedGateway gateway;
    store_account();
    ReserviererApp& window = open_started_window();
    // The check works on stored journeys, so the bookings have to be read first; they bring one
    // trip out and one back.
    window.read_bookings_online();
    QTRY_VERIFY_WITH_TIMEOUT(!window.busy(), 20000);
    const std::string back = local_iso_day(system_clock::now() + days{5});
    // Makes the return trip's day fail, and that one alone, so the outward day still gets an
    // answer.
    gateway->fail_timetable({"DEWYK", "DEDAG", back, 500, -1});
    statuses_.clear();

    window.check_all_timetables();
    // Tested before the event loop runs again: the strip and its first text come with the call,
    // not with the first progress event.
    QVERIFY(!window.progress_strip()->isHidden());
    QCOMPARE(window.progress_detail()->text(), QString::fromUtf8(PROGRESS_START_DETAIL));
    QTRY_VERIFY_WITH_TIMEOUT(!window.busy(), 30000);
    const std::string out = local_iso_day(system_clock::now() + days{3});
    const QStringList expected = {
        QStringLiteral("Fahrpläne aller zukünftigen gebuchten Fahrten werden gelesen ..."),
        QStringLiteral("1/2: %1 Dagebüll → Wyk / Föhr").arg(QString::fromStdString(out)),
        QStringLiteral("2/2: %1 Wyk / Föhr → Dagebüll").arg(QString::fromStdString(back)),
        // The bookings page reads the stores again before the summary.
        QStringLiteral("2 gebuchte einzelne Fahrten sichtbar; ein Fahrplan ist eindeutig "
                       "ausgewählt."),
        QStringLiteral("1 Verbindungstage online geprüft, 0 aus dem Tagescache übernommen; 1 "
                       "Fehler.")};
    // Compares the whole list, order included. The failing day still moves the progress to 2/2 and
    // appears as a count in the summary, so one error does not end the check.
    QCOMPARE(statuses_, expected);
    QVERIFY(window.progress_strip()->isHidden());
    QCOMPARE(window.page_host()->selected(), window.page(PageId::bookings));

    // A second check at once: the first day comes from the day's store.
    statuses_.clear();
    window.check_all_timetables();
    QTRY_VERIFY_WITH_TIMEOUT(!window.busy(), 30000);
    // The day that failed was not kept, so it is asked for again and fails again: one from the
    // store, one error, none read online.
    QCOMPARE(statuses_.last(), QStringLiteral("0 Verbindungstage online geprüft, 1 aus dem "
                                              "Tagescache übernommen; 1 Fehler."));
  }

  void a_long_check_shows_the_work_label() {
    ReserviererApp& window = open_started_window();
    settle(window);
    CheckProgress step;
    step.processed = 1;
    step.total = 10;
    step.started_monotonic = monotonic_seconds() - 30.0;
    window.post_progress(step);
    QCOMPARE(window.poll_once(), 1);
    QVERIFY(window.progress_detail()->text().contains(QStringLiteral("ETA: 0:04:30 – Ende: ")));
    QCOMPARE(window.progress_bar()->value(), 10);
    QCOMPARE(window.progress_work_label()->text(), QString::fromUtf8(PROGRESS_WORK_TEXT));
  }

  void help_text_in_both_wordings_data() {
    QTest::addColumn<bool>("windows");
    QTest::addColumn<QString>("starter");
    QTest::addColumn<QString>("passwords");
    QTest::newRow("Windows") << true
                             << "Windows startet dafür die mitgelieferte Kojenwacht.exe unsichtbar "
                                "im Hintergrund."
                             << "Kennwörter liegen in der Windows-Anmeldeinformationsverwaltung "
                                "und nicht in der Fahrtdatenbank oder im Fehlerprotokoll.";
    QTest::newRow("Linux")
        << false
        << "Dafür startet systemd das mitgelieferte Programm Kojenwacht-Pruefung "
           "unsichtbar im Hintergrund."
        << "Kennwörter liegen im Schlüsselbund und nicht in der Fahrtdatenbank "
           "oder im Fehlerprotokoll.";
  }
  void help_text_in_both_wordings() {
    QFETCH(bool, windows);
    QFETCH(QString, starter);
    QFETCH(QString, passwords);
    const PlatformWords& words = windows ? WINDOWS_WORDS : LINUX_WORDS;
    const QString common = help_text(false, words);
    const QString expert = help_text(true, words);
    QVERIFY(common.contains(starter));
    QVERIFY(common.contains(passwords));
    QVERIFY(
        common.startsWith(QStringLiteral("Wichtig: kein Programm der W.D.R.\nKojenwacht ist "
                                         "kein Programm der Wyker")));
    QVERIFY(common.endsWith(QStringLiteral("was passiert ist.\n")));
    qsizetype at = 0;
    for (const char* heading :
         {"\n\nSo benutzen Sie Kojenwacht\n", "\n\nAktualisieren und Cache\n",
          "\n\nDie Prüfaufgabe\n", "\n\nDatenschutz\n", "\n\nWenn etwas nicht geht\n"}) {
      // Each search starts at the heading before it, so the order is tested as well. A heading
      // that is not found gives -1, which is not above at and fails.
      const qsizetype next = common.indexOf(QString::fromUtf8(heading), at);
      QVERIFY2(next > at, heading);
      at = next;
    }
    // The experts' section follows two empty lines.
    QCOMPARE(expert.left(common.size() - 1), common.left(common.size() - 1));
    // The common text ends with one newline, which is left out of the comparison, so the three
    // newlines here are that one and two more for the empty lines.
    QVERIFY(expert.mid(common.size() - 1)
                .startsWith(QStringLiteral("\n\n\nTechnische Einzelheiten für Experten\n")));
    QCOMPARE(expert.contains(QStringLiteral("StartWhenAvailable")), windows);
    QVERIFY(
        expert.contains(QStringLiteral("Der Tidora-Explorer hat keinen Zugriff auf "
                                       "persönliche Buchungen.\n")));
  }

  void the_error_report_with_and_without_the_mail_program_data() {
    QTest::addColumn<bool>("mail_program");
    QTest::newRow("with the mail program") << true;
    QTest::newRow("without it") << false;
  }
  void the_error_report_with_and_without_the_mail_program() {
    QFETCH(bool, mail_program);
    const QByteArray old_path = qgetenv("PATH");
    const std::filesystem::path empty = box_->folder() / "empty";
    std::filesystem::create_directories(empty);
    // An empty folder as PATH keeps the machine's own programs out of the test. A mail program
    // installed there would otherwise be found in the row that is to do without one.
    qputenv("PATH", QByteArray::fromStdString(empty.string()));
    std::optional<testing::RecordingTool> thunderbird;
    if (mail_program) thunderbird.emplace("thunderbird");
    testing::RecordingTool opener("xdg-open");
    testing::RecordingTool systemctl("systemctl");
    {
      ReserviererApp& window = open_started_window();
      window.show_error(QStringLiteral("Kojenwacht"), QStringLiteral("Anmeldung abgelehnt."));
      window.help_page()->report_button()->click();
      const QString status = window.status_text();
      if (mail_program) {
        QCOMPARE(status, QStringLiteral("Fehler-E-Mail mit Anhang wurde vorbereitet."));
        // The mail program is started without waiting for it.
        QTRY_COMPARE_WITH_TIMEOUT(thunderbird->calls().size(), std::size_t{1}, 10000);
        QCOMPARE(thunderbird->calls()[0].at(0), std::string("-compose"));
      } else {
        const QString prefix = QStringLiteral("E-Mail und Bericht wurden vorbereitet: ");
        QVERIFY2(status.startsWith(prefix), qPrintable(status));
        const QString report = read_file(status.mid(prefix.size()).toStdString());
        QVERIFY(report.contains(QStringLiteral("Anmeldung abgelehnt.")));
        QVERIFY(report.contains(QStringLiteral("Datenbank fehlerfrei: True")));
        QVERIFY(report.contains(QStringLiteral("Journalmodus: delete")));
        QVERIFY(report.contains(QStringLiteral("systemd-Timer: 0")));
        // The mail link and the report's folder are opened by two detached
        // starts, so either may be recorded first.
        const auto opened_mail_link = [&opener] {
          for (const auto& call : opener.calls()) {
            if (!call.empty() && call[0].rfind("mailto:", 0) == 0) return true;
          }
          return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(opened_mail_link(), 10000);
      }
    }
    window_.reset();
    qputenv("PATH", old_path);
  }

  void every_page_renders_in_both_modes_and_widths() {
    ReserviererApp& window = open_started_window();
    settle(window);
    const std::filesystem::path folder = std::filesystem::path(KOJENWACHT_RENDER_DIR) / "app";
    std::filesystem::create_directories(folder);
    const PageId ids[] = {PageId::bookings, PageId::settings, PageId::tasks, PageId::help};
    for (const bool expert : {false, true}) {
      window.set_expert_mode(expert);
      for (const int width : {1280, 360}) {
        window.resize(width, 800);
        for (const PageId id : ids) {
          window.select_page(id);
          // Gives the resize and layout events a first turn. Layouts may need several, which is
          // why the checks below repeat until they hold or 3 s are over.
          QApplication::processEvents();
          // Nothing sticks out once the page has laid itself out for the width.
          const QByteArray page_name = window.page(id)->objectName().toUtf8();
          QTRY_VERIFY2_WITH_TIMEOUT(window.centralWidget()->minimumSizeHint().width() <= width,
                                    page_name.constData(), 3000);
          // A page taller than the window scrolls rather than being squeezed.
          QWidget* page = window.page(id);
          QVERIFY2(page->height() >= page->minimumSizeHint().height(),
                   qPrintable(page->objectName()));
          // Wrapping labels settle a moment after the resize.
          QTRY_VERIFY2_WITH_TIMEOUT(
              faults_on(page).isEmpty(),
              qPrintable(page->objectName() + ": " + faults_on(page).join(" | ")), 3000);
          if (id == PageId::help) {
            // On a narrow window the report button goes below the error text.
            const QWidget* text = page->findChild<QLabel*>(QStringLiteral("error_area"));
            const QWidget* button = page->findChild<QPushButton*>("send_error_report");
            // Both positions are mapped to the page, as the two widgets may sit in different
            // containers. The button counts as below when its top is not above the lower edge of
            // the text.
            const auto below = [&] {
              return button->mapTo(page, QPoint()).y() >=
                     text->mapTo(page, QPoint(0, text->height())).y();
            };
            QTRY_COMPARE_WITH_TIMEOUT(below(), width < 560, 3000);
          }
          const QImage shot = window.grab().toImage();
          QCOMPARE(shot.width(), width);
          const QString name = QStringLiteral("%1_%2_%3.png")
                                   .arg(window.page(id)->objectName(), expert ? "expert" : "normal")
                                   .arg(width);
          QVERIFY(shot.save(QString::fromStdString((folder / name.toStdString()).string())));
        }
      }
    }
    // A long result in the status bar is read in full at either width.
    window.set_status(QStringLiteral("Lesen abgeschlossen: ").repeated(12));
    // The twelve repeats are meant to need more than one line even at 1280 pixels. The second
    // condition below makes sure of that, as a text on one line would fit without proving
    // anything.
    auto* status = window.findChild<QLabel*>(QStringLiteral("status"));
    for (const int width : {1280, 360}) {
      window.resize(width, 800);
      QTRY_VERIFY_WITH_TIMEOUT(
          status->height() >= status->heightForWidth(status->width()) &&
              status->heightForWidth(status->width()) > status->fontMetrics().lineSpacing(),
          3000);
    }
    // The progress strip of a long check, in both widths.
    CheckProgress step;
    step.processed = 3;
    step.total = 7;
    step.started_monotonic = monotonic_seconds() - 45.0;
    step.date = "2025-07-12";
    step.origin = "DEDAG";
    step.destination = "DEWYK";
    window.post_progress(step);
    QCOMPARE(window.poll_once(), 1);
    window.progress_strip()->show();
    window.select_page(PageId::bookings);
    for (const int width : {1280, 360}) {
      window.resize(width, 800);
      // The strip lays itself out again once it has its new width; then the
      // detail is shown whole.
      const auto settled = [&window, width] {
        const QLabel* detail = window.progress_detail();
        // The detail may wrap or not, and a wrapped label's size hint does not tell the height it
        // needs at its present width.
        const int needed = detail->wordWrap() ? detail->heightForWidth(detail->width())
                                              : detail->sizeHint().height();
        return window.centralWidget()->minimumSizeHint().width() <= width &&
               detail->height() >= needed;
      };
      QTRY_VERIFY_WITH_TIMEOUT(settled(), 3000);
      QVERIFY(window.grab().save(QString::fromStdString(
          (folder / ("progress_" + std::to_string(width) + ".png")).string())));
    }
  }
};

}  // namespace faehre::ui

// Widgets need a full QApplication, which this macro makes before the tests run.
QTEST_MAIN(faehre::ui::WindowTest)
#include "window_qtest.moc"
