/*
 * Drives the desktop helpers through real widgets: error window, tooltips, heading and F1 help,
 * date picker, icon, row colours, fonts and translation. Qt Test runs the slots in the order they
 * are declared, which matters at both ends: the first needs an application without windows, and
 * the last leaves a translation loaded. Checks on a modal window are queued with on_modal before
 * the blocking call that opens it, and hand their findings back through captured locals. Tests of
 * pointer help place the real cursor first, since the help is chosen by what lies under it.
 */
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtTest>
#include <functional>
#include <memory>

#include "desktop/toolkit/context_help.h"
#include "desktop/toolkit/date_picker.h"
#include "desktop/toolkit/error_dialog.h"
#include "desktop/toolkit/table_columns.h"
#include "desktop/toolkit/table_model.h"
#include "desktop/toolkit/tooltips.h"
#include "desktop/toolkit/window_style.h"

using namespace faehre::ui;

namespace {

// Matches the whole text, including any ampersand, and returns null when no button below root has
// it.
QPushButton* button_with_text(QWidget* root, const QString& text) {
  for (QPushButton* button : root->findChildren<QPushButton*>())
    if (button->text() == text) return button;
  return nullptr;
}

// Returned hidden, so that a test can add its widgets first. Those given this window as parent are
// deleted with it.
std::unique_ptr<QWidget> new_window(int width, int height) {
  auto window = std::make_unique<QWidget>();
  window->setGeometry(100, 100, width, height);
  return window;
}

// Runs check on the next modal window once it is open, and closes it afterwards
// even when a check failed, so a failure cannot block the run.
void on_modal(std::function<void(QWidget*)> check) {
  // The zero timer fires in the next event loop to run, which is the one of the modal window.
  // Hence on_modal has to be called before that window is opened. The function is captured by
  // value because on_modal has returned by then.
  QTimer::singleShot(0, [check] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (dialog == nullptr) return;
    // The check may close the window and so get it deleted; the guarded pointer then turns null
    // instead of dangling.
    QPointer<QWidget> alive(dialog);
    dialog->activateWindow();
    // Key presses and focus need an active window. If it does not become active the check is
    // skipped without a failure, so callers must verify afterwards that it ran.
    if (QTest::qWaitForWindowActive(dialog)) check(dialog);
    if (alive && alive->isVisible()) alive->close();
  });
}

}  // namespace

class HelperWidgets : public QObject {
  Q_OBJECT

 private slots:
  // Runs first, while the application has no window at all.
  void error_window_without_any_window_fails_with_message() {
    try {
      // With no window to belong to, the helper throws the message instead of opening anything.
      show_copyable_error("Fehler", "Datenbank gesperrt");
      QFAIL("no failure");
    } catch (const std::runtime_error& error) {
      QCOMPARE(QString::fromUtf8(error.what()), QString("Datenbank gesperrt"));
    }
  }

  void error_window_copies_and_keeps_inside_the_screen() {
    auto window = new_window(300, 200);
    window->show();
    // Mixes text that can wrap at spaces with a run of 40 * 26 = 1040 characters without any
    // space, which must not stretch the window beyond the screen.
    const QString message = QString("Sehr lange Zeile ").repeated(200) +
                            QString("/ein/Pfad/ohne/Leerzeichen").repeated(40);
    int width = 0;
    QString copied, status;
    // A failed comparison inside the lambda returns from the lambda alone, so this flag tells the
    // test whether the checks were passed.
    bool checked = false;
    on_modal([&](QWidget* dialog) {
      width = dialog->width();
      // The window cannot be dragged taller than it opens.
      QCOMPARE(dialog->maximumHeight(), dialog->height());
      QCOMPARE(dialog->focusWidget(), button_with_text(dialog, "OK"));
      checked = true;
      QTest::keyClick(dialog, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
      // Fetched while the window is still open, as is the status text; Escape then ends the
      // blocking call.
      copied = QGuiApplication::clipboard()->text();
      status = dialog->findChild<QLabel*>("status")->text();
      QTest::keyClick(dialog, Qt::Key_Escape);
    });
    show_copyable_error("Fehler", message, window.get());
    const int screen = window->screen()->geometry().width();
    // On a screen 1920 pixels wide this allows 430 to 1840. On one narrower than 510 the lower
    // bound wins and exactly 430 is left.
    QVERIFY2(width >= 430 && width <= std::max(430, screen - 80),
             qPrintable(QString::number(width)));
    QVERIFY(checked);
    QCOMPARE(copied, message);
    QCOMPARE(status, QString("Fehlertext kopiert."));
  }

  void error_window_with_a_long_message_fits_the_screen_and_scrolls() {
    auto window = new_window(300, 200);
    window->show();
    QString message = QString("/ein/sehr/langer/Pfad/ohne/Leerzeichen").repeated(6);
    // Enough lines that the message has to scroll while the window keeps to the free height of the
    // screen.
    for (int line = 1; line <= 120; ++line) message += QString("\nZeile %1 der Meldung").arg(line);
    bool checked = false, closed_by_enter = false;
    on_modal([&](QWidget* dialog) {
      const QRect free_area = dialog->screen()->availableGeometry();
      QVERIFY2(dialog->height() <= free_area.height(),
               qPrintable(QString::number(dialog->height())));
      QPushButton* ok = button_with_text(dialog, "OK");
      // The button has to stay inside the window, however long the message is.
      QVERIFY(dialog->rect().contains(ok->geometry()));
      auto* area = dialog->findChild<QScrollArea*>("message_area");
      QVERIFY(area->verticalScrollBar()->maximum() > 0);
      // At its narrowest the text wraps inside the area and is laid out in full.
      dialog->resize(dialog->minimumWidth(), dialog->height());
      QTRY_COMPARE(dialog->width(), dialog->minimumWidth());
      // Delivers pending layout requests at once, so that the label height read below belongs to
      // the new width.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      auto* text = dialog->findChild<QLabel*>("message");
      QTRY_VERIFY(text->width() <= area->viewport()->width());
      // heightForWidth is the height the wrapped text needs; a lower label would cut off its last
      // lines.
      QVERIFY(text->height() >= text->heightForWidth(text->width()));
      checked = true;
      QTest::keyClick(dialog, Qt::Key_Return);
      // Read directly after the key press: Return must have hidden the window by then, before
      // on_modal would close it.
      closed_by_enter = !dialog->isVisible();
    });
    show_copyable_error("Fehler", message, window.get());
    QVERIFY(checked);
    QVERIFY(closed_by_enter);
  }

  void error_window_short_text_is_at_least_430_wide() {
    auto window = new_window(300, 200);
    window->show();
    int width = 0;
    on_modal([&](QWidget* dialog) {
      width = dialog->width();
      // Copying leaves the window open, so OK can still be clicked after it.
      button_with_text(dialog, "Fehlertext kopieren")->click();
      button_with_text(dialog, "OK")->click();
    });
    show_copyable_error("Fehler", "Kurz.", window.get());
    // The width would still be 0 here if the window had not opened or become active.
    QCOMPARE(width, 430);
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("Kurz."));
  }

  // Tooltip, heading help and F1 fallback: the label must fit all its text.
  void bubbles_fit_their_text_data() {
    QTest::addColumn<int>("wrap");
    QTest::addColumn<int>("pad_x");
    QTest::addColumn<int>("pad_y");
    QTest::addColumn<QString>("text");
    const struct {
      const char* kind;
      int wrap, pad_x, pad_y;
    } kinds[] = {{"tooltip", 460, 8, 6}, {"heading", 480, 8, 6}, {"f1", 500, 9, 7}};
    // Four texts: the first two literals are joined into one. The loop bound below has to match
    // this number.
    const QString texts[] = {
        "Exportiert alle sichtbaren Spalten und sämtliche Tabellenzeilen als CSV, TXT, JSON, "
        "XML, ODS oder XLS.",
        heading_help_text("Datum"), heading_help_text("Fahrtnummer"), "JSON"};
    // Three kinds times four texts give twelve rows, named "tooltip 0" to "f1 3".
    for (const auto& kind : kinds)
      for (int i = 0; i < 4; ++i)
        QTest::addRow("%s %d", kind.kind, i) << kind.wrap << kind.pad_x << kind.pad_y << texts[i];
  }
  void bubbles_fit_their_text() {
    // The names fetched here have to match the columns added in the data slot, in name and type.
    QFETCH(int, wrap);
    QFETCH(int, pad_x);
    QFETCH(int, pad_y);
    QFETCH(QString, text);
    configure_windows_style();
    auto window = new_window(900, 600);
    window->show();
    QLabel* bubble = make_bubble(window.get(), text, wrap, pad_x, pad_y);
    bubble->show();
    // For the tooltip rows this allows 460 + 2 * 8 + 4 = 480 pixels.
    QVERIFY(bubble->width() <= wrap + 2 * pad_x + 2 + 2);
    // The label lays its text out in its contents rectangle less any indent.
    QVERIFY2(
        bubble->heightForWidth(bubble->width()) <= bubble->height(),
        qPrintable(
            QString("%1 > %2").arg(bubble->heightForWidth(bubble->width())).arg(bubble->height())));
    // QLabel reports a negative indent when none is set, so only a positive one is taken off.
    const QRect inside =
        bubble->contentsRect().adjusted(bubble->indent() > 0 ? bubble->indent() : 0, 0, 0, 0);
    // Measures the text a second time without the label. The height of 1 << 20 is in effect
    // unlimited, so the width alone decides where lines break.
    const QRect needed = bubble->fontMetrics().boundingRect(QRect(0, 0, inside.width(), 1 << 20),
                                                            Qt::TextWordWrap | Qt::AlignLeft, text);
    QVERIFY(needed.height() <= inside.height());
    QVERIFY(needed.width() <= inside.width());
    bubble->close();
  }

  void bubbles_stay_inside_a_narrow_window() {
    auto window = new_window(360, 520);
    auto* tree = new QTreeView(window.get());
    tree->setGeometry(0, 0, 360, 300);
    set_table_columns(tree, {{"date", "Datum", 150}});
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto* help = new TreeHeadingTooltip(tree);
    // The help reads the cursor position, here near the right edge, where an unshifted bubble
    // would leave the window.
    QCursor::setPos(tree->header()->viewport()->mapToGlobal(QPoint(300, 5)));
    QVERIFY(help->show_now_at_pointer());
    const QRect frame = help->bubble()->geometry();
    // Four pixels stay free on every side, which leaves 352 of the 360 in width.
    const QRect inside = window->geometry().adjusted(4, 4, -4, -4);
    QVERIFY2(inside.contains(frame),
             qPrintable(QString("%1 %2 %3").arg(frame.x()).arg(frame.right()).arg(inside.right())));
    // A bubble squeezed to fit must grow in height to hold the extra lines.
    QVERIFY(help->bubble()->heightForWidth(frame.width()) <= frame.height());
  }

  void blank_tooltip_never_shows() {
    auto window = new_window(300, 200);
    auto* button = new QPushButton("A", window.get());
    // Text made of white space counts as no text, even when showing is asked for directly.
    auto* tooltip = new Tooltip(button, "  \n ");
    window->show();
    tooltip->show_now(false);
    QVERIFY(tooltip->bubble() == nullptr);
  }

  void tooltip_near_right_edge_ends_four_pixels_inside() {
    auto window = new_window(700, 300);
    auto* button = new QPushButton("Rechts", window.get());
    // Ends at x = 700, flush with the right edge of the window, so the bubble has to move left.
    button->setGeometry(630, 20, 70, 30);
    window->show();
    // explain returns the widget it was given, not the Tooltip, so this variable is the button
    // again, as the last check confirms. The Tooltip itself is found through Tooltip::of.
    auto* tooltip =
        explain(button, QString("Ein recht langer Hilfetext für die Schaltfläche. ").repeated(3));
    QCOMPARE(Tooltip::of(button), Tooltip::of(button));
    Tooltip::of(button)->show_now(false);
    QLabel* bubble = Tooltip::of(button)->bubble();
    QVERIFY(bubble != nullptr && bubble->isVisible());
    const QRect frame = bubble->geometry();

    // QRect::right() is x + width - 1, hence the + 1. For a window at x = 100 and 700 wide it is
    // 799, and the bubble has to end at 796.
    QCOMPARE(frame.x() + frame.width(), window->geometry().right() + 1 - 4);
    // The bubble starts five pixels below the button.
    QCOMPARE(frame.y(), button->mapToGlobal(QPoint(0, button->height() + 5)).y());
    QVERIFY(frame.width() <= 460 + 2 * 8 + 2);
    QVERIFY(tooltip == button);
  }

  void tooltip_shows_after_delay_and_closes_on_leave() {
    auto window = new_window(300, 200);
    auto* button = new QPushButton("A", window.get());
    auto* tooltip = new Tooltip(button, "Hilfe", 20);
    window->show();
    // Sent straight to the button, so the place of the real pointer plays no part.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(button, &enter);
    QTRY_VERIFY(tooltip->bubble() != nullptr && tooltip->bubble()->isVisible());
    QCOMPARE(tooltip->bubble()->text(), QString("Hilfe"));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button, &leave);
    // Checked without waiting: leaving has to close the bubble within the event itself.
    QVERIFY(tooltip->bubble() == nullptr);
  }

  void heading_help_texts() {
    QCOMPARE(heading_help_text("Schiff"),
             QString("Vom Anbieter genannter Schiffsname. Ein Klick sortiert aufsteigend; ein "
                     "weiterer Klick absteigend."));
    // A heading without an explanation of its own is quoted in a general sentence; both forms end
    // with the same hint on sorting.
    QCOMPARE(heading_help_text("Route"),
             QString("Diese Spalte zeigt „Route“ für die jeweilige Tabellenzeile. Ein Klick "
                     "sortiert aufsteigend; ein weiterer Klick absteigend."));
    // An exact count, so adding or dropping an explanation means changing this number.
    QCOMPARE(COLUMN_EXPLANATIONS().size(), 16);
  }

  void heading_help_follows_the_pointer_along_the_headings() {
    auto window = new_window(500, 300);
    auto* tree = new QTreeView(window.get());
    tree->setGeometry(0, 0, 500, 300);
    set_table_columns(tree, {{"ship", "Schiff", 150}, {"route", "Route", 150}});
    window->show();
    auto* help = new TreeHeadingTooltip(tree, 10);
    QWidget* heading = tree->header()->viewport();
    // The given columns start at section 1, since the tree has another section before them.
    const int first_x = tree->header()->sectionViewportPosition(1) + 20;
    const int second_x = tree->header()->sectionViewportPosition(2) + 20;

    // Both are needed: the cursor position says which heading is meant, and the move event starts
    // the delay.
    QCursor::setPos(heading->mapToGlobal(QPoint(first_x, 5)));
    QTest::mouseMove(heading, QPoint(first_x, 5));
    QTRY_VERIFY(help->bubble() != nullptr);
    QVERIFY(help->bubble()->text().startsWith("Vom Anbieter genannter Schiffsname."));
    // The bubble hangs 25 pixels below the top of the tree, independent of the pointer height.
    QCOMPARE(help->bubble()->y(), tree->mapToGlobal(QPoint(0, 0)).y() + 25);
    // Guarded, so a bubble that was deleted and built again would make the comparison below fail.
    QPointer<QLabel> first = help->bubble();
    QTest::mouseMove(heading, QPoint(first_x + 5, 5));
    QCOMPARE(help->bubble(), first.data());  // same column: shown once

    QCursor::setPos(heading->mapToGlobal(QPoint(second_x, 5)));
    QTest::mouseMove(heading, QPoint(second_x, 5));
    QVERIFY(help->bubble() == nullptr);  // closed, delay starts anew
    QTRY_VERIFY(help->bubble() != nullptr);
    QVERIFY(help->bubble()->text().startsWith("Diese Spalte zeigt „Route“"));
  }

  void f1_over_button_shows_its_tooltip_at_the_pointer() {
    auto window = new_window(400, 300);
    auto* button = new QPushButton("Speichern", window.get());
    button->setGeometry(20, 20, 100, 30);
    auto* tooltip = new Tooltip(button, "Speichert die Einstellungen.");
    window->show();
    PointerHelp* help = enable_pointer_f1_help(window.get());
    // A second call for the same window returns the existing helper instead of adding another one.
    QCOMPARE(enable_pointer_f1_help(window.get()), help);
    const QPoint pointer = button->mapToGlobal(QPoint(10, 10));
    QCursor::setPos(pointer);
    QTest::keyClick(window.get(), Qt::Key_F1);
    QVERIFY(tooltip->bubble() != nullptr && tooltip->bubble()->isVisible());
    // Under F1 the bubble is placed by the pointer, 12 pixels to the right and 16 below, not under
    // the button as when hovering.
    QCOMPARE(tooltip->bubble()->pos(), pointer + QPoint(12, 16));
    QVERIFY(help->close_timer().isActive());
    // Has to be read before start(0), which replaces the interval.
    QCOMPARE(help->close_timer().interval(), PointerHelp::CLOSE_AFTER_MS);
    help->close_timer().start(0);  // what ten seconds would do
    QTRY_VERIFY(tooltip->bubble() == nullptr);
  }

  void f1_over_label_in_frame_shows_the_frame_tooltip() {
    auto window = new_window(400, 300);
    auto* frame = new QFrame(window.get());
    frame->setGeometry(10, 10, 300, 100);
    auto* label = new QLabel("Abfrageintervall", frame);
    label->setGeometry(10, 10, 200, 30);
    auto* tooltip = new Tooltip(frame, "Wie oft geprüft wird.");
    window->show();
    enable_pointer_f1_help(window.get());
    // The label has no tooltip of its own, so the search has to climb to its parent frame.
    QCursor::setPos(label->mapToGlobal(QPoint(5, 5)));
    QTest::keyClick(window.get(), Qt::Key_F1);
    QVERIFY(tooltip->bubble() != nullptr);
    QCOMPARE(tooltip->bubble()->text(), QString("Wie oft geprüft wird."));
  }

  void f1_fallback_texts_and_escape() {
    auto window = new_window(700, 300);
    // Neither this widget nor the caption has a tooltip, so F1 has to make up its own text.
    auto* plain = new QWidget(window.get());
    plain->setGeometry(0, 0, 700, 300);
    auto* caption = new QLabel("Status", plain);
    caption->setGeometry(600, 250, 90, 40);
    window->show();
    PointerHelp* help = enable_pointer_f1_help(window.get());

    QCursor::setPos(plain->mapToGlobal(QPoint(20, 20)));
    QTest::keyClick(window.get(), Qt::Key_F1);
    QVERIFY(help->fallback_bubble() != nullptr);
    QVERIFY(help->fallback_bubble()->text().startsWith("Kontexthilfe für diesen Bereich."));
    QTest::keyClick(window.get(), Qt::Key_Escape);
    // Escape removes the bubble at once, so the next one found must come from the second F1.
    QVERIFY(help->fallback_bubble() == nullptr);

    // Puts the pointer at (680, 285) in a window of 700 by 300, where the bubble would run over
    // both the right and the bottom edge.
    QCursor::setPos(caption->mapToGlobal(QPoint(80, 35)));
    QTest::keyClick(window.get(), Qt::Key_F1);
    QLabel* bubble = help->fallback_bubble();
    QVERIFY(bubble != nullptr);
    QVERIFY(bubble->text().startsWith("Hilfe zu „Status“:"));
    // Kept inside the window at its bottom right corner.
    QCOMPARE(bubble->geometry().right() + 1, window->geometry().right() + 1 - 4);
    QCOMPARE(bubble->geometry().bottom() + 1, window->geometry().bottom() + 1 - 4);

    // The wording also depends on the type of widget; the function needs no visible window.
    QTreeWidget tree;
    QVERIFY(f1_fallback_text(&tree).startsWith("Diese Tabelle zeigt"));
    QTabWidget tabs;
    QVERIFY(f1_fallback_text(&tabs).startsWith("Diese Registerkarten"));
  }

  void f1_over_heading_shows_heading_help() {
    auto window = new_window(500, 300);
    auto* tree = new QTreeView(window.get());
    tree->setGeometry(0, 0, 500, 300);
    set_table_columns(tree, {{"date", "Datum", 150}});
    window->show();
    auto* heading_help = new TreeHeadingTooltip(tree);
    enable_pointer_f1_help(window.get());
    QWidget* heading = tree->header()->viewport();
    // Placed over the "Datum" heading. No move event is sent, so the bubble can come from F1 alone
    // and not from the hover delay.
    QCursor::setPos(
        heading->mapToGlobal(QPoint(tree->header()->sectionViewportPosition(1) + 5, 5)));
    QTest::keyClick(window.get(), Qt::Key_F1);
    QVERIFY(heading_help->bubble() != nullptr);
    QVERIFY(heading_help->bubble()->text().startsWith("Reisetag der Fahrt."));
  }

  void default_tooltips() {
    QWidget root;
    auto* layout = new QVBoxLayout(&root);
    // The ampersand marks the keyboard shortcut and must not turn up in the help text.
    auto* save = new QPushButton("&Speichern");
    auto* blank = new QPushButton;
    auto* entry = new QLineEdit;
    auto* expert = new QCheckBox("Expertenmodus");
    auto* spin = new QSpinBox;
    auto* own = new QPushButton("Eigen");
    // Set beforehand to show that the defaults do not replace an existing tooltip.
    new Tooltip(own, "Eigene Hilfe");
    for (QWidget* w : std::initializer_list<QWidget*>{save, blank, entry, expert, spin, own})
      layout->addWidget(w);
    ensure_control_tooltips(&root);
    QCOMPARE(Tooltip::of(save)->text(), default_button_tooltip("Speichern"));
    QVERIFY(Tooltip::of(save)->text().startsWith("Führt die Funktion „Speichern“ aus."));
    QVERIFY(Tooltip::of(blank)->text().startsWith("Führt die Funktion dieser Schaltfläche aus."));
    QCOMPARE(Tooltip::of(entry)->text(),
             QString("Eingabefeld für diese Einstellung. Der Wert wird erst durch die zugehörige "
                     "Speichern-, Suchen- oder Startfunktion übernommen."));
    // A check box counts as an input field here and is quoted by its text.
    QVERIFY(Tooltip::of(expert)->text().startsWith("Eingabefeld „Expertenmodus“."));
    QVERIFY(Tooltip::of(spin) != nullptr);
    // A spin box contains a line edit; it is passed over, so the help belongs to the spin box as a
    // whole.
    QVERIFY(Tooltip::of(spin->findChild<QLineEdit*>()) == nullptr);
    QCOMPARE(Tooltip::of(own)->text(), QString("Eigene Hilfe"));
    QCOMPARE(Tooltip::of(save)->delay_ms(), Tooltip::DEFAULT_DELAY_MS);
  }

  void responsive_wrapping_fits_wrapping_labels_only() {
    QWidget root;
    root.resize(1200, 400);
    auto* wide = new QWidget(&root);
    wide->setGeometry(0, 0, 1000, 100);
    auto* narrow = new QWidget(&root);
    narrow->setGeometry(0, 100, 150, 100);
    auto* wraps = new QLabel("Erklärung", wide);
    wraps->setWordWrap(true);
    // Also fixes the maximum at 300, which the helper has to lift to reach the width expected
    // below.
    wraps->setFixedWidth(300);
    auto* squeezed = new QLabel("Erklärung", narrow);
    squeezed->setWordWrap(true);
    auto* plain = new QLabel("Ohne Umbruch", wide);
    const int plain_max = plain->maximumWidth();
    root.show();
    enable_responsive_wrapping(&root);
    // The maximum follows the width of the parent less 28: 1000 - 28 = 972.
    QTRY_COMPARE(wraps->maximumWidth(), 972);
    // 150 - 28 = 122 would be too narrow, so the lower bound of 180 applies.
    QCOMPARE(squeezed->maximumWidth(), 180);
    QCOMPARE(plain->maximumWidth(), plain_max);
    wide->resize(600, 100);
    // A later resize of the parent is followed as well: 600 - 28 = 572.
    QTRY_COMPARE(wraps->maximumWidth(), 572);
    QCOMPARE(plain->maximumWidth(), plain_max);
  }

  void date_picker_months_and_places() {
    QString chosen;
    auto window = new_window(300, 200);
    window->show();
    // Today's date is passed in as a function, so the "Heute" button gives the same day on every
    // run. Spaces around the start date are ignored.
    DatePicker* picker = show_date_picker(
        window.get(), " 2025-01-15 ", [&](const QString& day) { chosen = day; },
        [] { return QDate(2025, 3, 7); });
    QCOMPARE(picker->title_text(), QString("Januar 2025"));
    // Going back from January has to change the year too.
    button_with_text(picker, "◀")->click();
    QCOMPARE(picker->title_text(), QString("Dezember 2024"));
    button_with_text(picker, "▶")->click();
    button_with_text(picker, "▶")->click();
    QCOMPARE(picker->title_text(), QString("Februar 2025"));

    picker->show_month(2025, 6);  // 1 June 2025 is a Sunday
    QGridLayout* grid = picker->grid();
    QCOMPARE(grid->itemAtPosition(0, 0)->widget()->property("text").toString(), QString("Mo"));
    // Row 0 holds the weekday names and weeks start on Monday, so the six cells before Sunday the
    // 1st stay empty. The 2nd opens row 2 and the 30th, a Monday, row 6.
    for (int column = 0; column < 6; ++column) QVERIFY(grid->itemAtPosition(1, column) == nullptr);
    QCOMPARE(qobject_cast<QPushButton*>(grid->itemAtPosition(1, 6)->widget())->text(),
             QString("1"));
    QCOMPARE(qobject_cast<QPushButton*>(grid->itemAtPosition(6, 0)->widget())->text(),
             QString("30"));

    QPointer<DatePicker> alive(picker);
    button_with_text(picker, "Heute")->click();
    QCOMPARE(chosen, QString("2025-03-07"));
    // The picker deletes itself after a choice, possibly a little later, so this waits. Its
    // pointer must not be used from here on.
    QTRY_VERIFY(alive.isNull());

    // This form reads the start date from the field and writes the choice back to it. Text that is
    // no date opens the current month.
    auto* entry = new QLineEdit("kein Datum", window.get());
    DatePicker* second = show_date_picker(window.get(), entry);
    QCOMPARE(second->title_text(), QString("%1 %2")
                                       .arg(month_name(QDate::currentDate().month()))
                                       .arg(QDate::currentDate().year()));
    // A leap year, so February has a button for the 29th.
    second->show_month(2024, 2);
    button_with_text(second, "29")->click();
    QCOMPARE(entry->text(), QString("2024-02-29"));
  }

  void icon_pixels() {
    const QImage icon = create_icon();
    QCOMPARE(icon.size(), QSize(32, 32));
    struct Probe {
      int x, y;
      QRgb colour;
    };
    // Many probes sit on either side of a border, such as white at (24, 20) and background at (25,
    // 13), or dark at (27, 24) and lighter at (28, 24), so a shape shifted by one pixel is
    // noticed.
    const Probe probes[] = {
        {0, 0, 0xffeaf7fb},   {31, 22, 0xffeaf7fb}, {0, 23, 0xff2c9eb5},  {31, 31, 0xff2c9eb5},
        {5, 13, 0xffffffff},  {24, 20, 0xffffffff}, {25, 13, 0xffeaf7fb}, {3, 21, 0xff17445d},
        {27, 24, 0xff17445d}, {28, 24, 0xff2c9eb5}, {12, 8, 0xfff2b632},  {23, 12, 0xfff2b632},
        {10, 4, 0xff17445d},  {11, 20, 0xff17445d}, {12, 4, 0xffeaf7fb},  {10, 3, 0xffeaf7fb},
    };
    for (const Probe& p : probes)
      QVERIFY2(icon.pixel(p.x, p.y) == p.colour, qPrintable(QString("%1,%2").arg(p.x).arg(p.y)));
  }

  void status_tags_paint_their_rows() {
    QCOMPARE(STATUS_TAGS().size(), std::size_t{11});
    QCOMPARE(QString(STATUS_TAGS().front().tag), QString("OK"));
    QCOMPARE(QString(STATUS_TAGS().back().tag), QString("ERROR"));
    QTreeView tree;
    tree.resize(300, 200);
    TableModel* model = set_table_columns(&tree, {{"a", "A", 200}});
    // One row gets its tag when it is added, the other afterwards through set_tag; both ways must
    // lead to a painted row.
    const QModelIndex ok = model->append_row({"", {"frei"}, "OK"});
    const QModelIndex wanted = model->append_row({"", {"gewünscht"}});
    model->set_tag(wanted, "WANTED");
    configure_status_tags(&tree);
    tree.show();
    const QImage image = tree.viewport()->grab().toImage();
    const QRect ok_rect = tree.visualRect(ok.siblingAtColumn(1));
    const QRect wanted_rect = tree.visualRect(wanted.siblingAtColumn(1));
    // Sampled three pixels from the right edge of the cell, clear of the short text, so the
    // background colour is met.
    QCOMPARE(QColor(image.pixel(ok_rect.right() - 3, ok_rect.center().y())), QColor("#d9f2d9"));
    QCOMPARE(QColor(image.pixel(wanted_rect.right() - 3, wanted_rect.center().y())),
             QColor("#ef9a9a"));
  }

  void headings_are_semibold_under_the_style_sheet() {
    configure_windows_style();
    QTreeView tree;
    set_table_columns(&tree, {{"a", "A", 100}});
    tree.show();
    // Applies the style sheet now; until then the heading may still report its unstyled font.
    tree.header()->ensurePolished();
    QCOMPARE(tree.header()->font().weight(), QFont::DemiBold);
    QCOMPARE(ui_font(14, QFont::DemiBold).weight(), QFont::DemiBold);
    QCOMPARE(ui_font(14, QFont::DemiBold).pointSizeF(), 14.0);
  }

  // Last: the translation stays loaded for the rest of the run.
  void standard_dialogs_speak_german() {
    QVERIFY(load_german_qt_translation());
    QMessageBox question(QMessageBox::Question, "Frage", "Löschen?",
                         QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(question.button(QMessageBox::Yes)->text(), QString("&Ja"));
    QCOMPARE(question.button(QMessageBox::No)->text(), QString("&Nein"));

    QFileDialog files(nullptr, "Tabelle exportieren");
    // A native dialog has no Qt child widgets in which to look up the texts below.
    files.setOption(QFileDialog::DontUseNativeDialog);
    files.setAcceptMode(QFileDialog::AcceptSave);
    files.show();
    auto* buttons = files.findChild<QDialogButtonBox*>();
    QVERIFY(buttons != nullptr);
    QCOMPARE(buttons->button(QDialogButtonBox::Save)->text(), QString("S&peichern"));
    QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), QString("Abbrechen"));
    // The object names of these labels are set by Qt's own file dialog, not by this program.
    QCOMPARE(files.findChild<QLabel*>("lookInLabel")->text(), QString("Suchen in:"));
    QCOMPARE(files.findChild<QLabel*>("fileNameLabel")->text(), QString("Datei&name:"));

    QLineEdit field;
    // Qt hands ownership of this menu to the caller.
    std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    QStringList entries;
    // An entry may carry its shortcut after a tab, so only the part before it is compared.
    for (const QAction* action : menu->actions()) entries << action->text().section('\t', 0, 0);
    QVERIFY2(entries.contains("&Kopieren") && entries.contains("Alles auswählen"),
             qPrintable(entries.join('|')));
  }
};

QTEST_MAIN(HelperWidgets)
#include "helper_widgets_qtest.moc"
