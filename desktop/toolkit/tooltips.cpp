/*
 * Shows delayed help bubbles for single widgets and for the headings of a tree table. Both tooltip
 * classes watch events through an event filter, start a single-shot timer and build a new bubble
 * when it fires or when help is asked for at once. Each keeps its bubble in a QPointer, because
 * the bubble belongs to the top-level window and deletes itself on close. The filters return
 * false, so the watched widgets still get their events.
 */
#include "desktop/toolkit/tooltips.h"

#include <QCursor>
#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QTreeView>
#include <cmath>

#include "desktop/toolkit/table_columns.h"

namespace faehre::ui {
namespace {

constexpr int TOOLTIP_WRAP = 460;
constexpr int HEADING_WRAP = 480;
constexpr int WINDOW_MARGIN = 4;
constexpr int MIN_WRAP = 120;

// The client area of the top-level window in screen coordinates, without the frame that the window
// system draws.
QRect window_rect_on_screen(const QWidget* widget) {
  const QWidget* top = widget->window();
  return QRect(top->mapToGlobal(QPoint(0, 0)), top->size());
}

}  // namespace

// The caller has to move and show the bubble. Closing it also deletes it, so a pointer kept for
// longer must be a QPointer.
QLabel* make_bubble(QWidget* owner, const QString& text, int wrap_width, int pad_x, int pad_y) {
  auto* bubble = new QLabel(owner->window(), Qt::ToolTip | Qt::FramelessWindowHint);
  bubble->setAttribute(Qt::WA_DeleteOnClose);
  bubble->setObjectName(QStringLiteral("faehre_bubble"));
  bubble->setTextFormat(Qt::PlainText);
  bubble->setWordWrap(true);
  bubble->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  bubble->setStyleSheet(QStringLiteral("QLabel { background: #ffffe1; color: #222222;"
                                       " border: 1px solid #222222; padding: %1px %2px; }")
                            .arg(pad_y)
                            .arg(pad_x));
  // A bordered label indents its text by half an "x" on the aligned sides
  // unless told not to; the size below has no room for that.
  bubble->setIndent(0);
  bubble->setMargin(0);
  bubble->setText(text);
  // Applies the style sheet now, so that the font measured below is the one the label will draw
  // with.
  bubble->ensurePolished();
  // Natural width of the text, wrapped only where it is wider than wrap_width;
  // fractional metrics rounded up, so a scaled screen does not wrap earlier.
  // In a window narrower than the bubble would be, the text wraps earlier so
  // the bubble stays inside the window instead of leaving the screen.
  const int room = owner->window()->width() - 2 * WINDOW_MARGIN - 2 * pad_x - 2;
  // With 8 pixels of side padding, a window 300 wide leaves room for 274, which replaces a
  // wrap_width of 460. A window 100 wide leaves 74, so the lower limit of 120 applies and the
  // bubble becomes wider than the window.
  const int wrap = std::max(MIN_WRAP, std::min(wrap_width, room));
  // The huge height leaves the text unbounded downwards, so that only the width matters here.
  const QRectF text_rect = QFontMetricsF(bubble->font())
                               .boundingRect(QRectF(0, 0, wrap, 1 << 20),
                                             Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
  // One spare pixel, the padding on both sides and the two 1-pixel borders are added: text 100.3
  // wide with pad_x 8 gives 101 + 1 + 16 + 2 = 120.
  const int width = static_cast<int>(std::ceil(text_rect.width())) + 1 + 2 * pad_x + 2;
  // The label's own layout decides the height, so the last line is never cut.
  bubble->setFixedSize(width, bubble->heightForWidth(width));
  return bubble;
}

QPoint keep_inside_window(const QWidget* widget, QPoint position, QSize bubble_size) {
  const QRect window = window_rect_on_screen(widget);
  const int right = window.x() + window.width();
  const int bottom = window.y() + window.height();
  // The right limit is applied first and the left one last, so a bubble too big for the window
  // keeps its left and top edges visible. For a window at x 100 that is 800 wide, a bubble of 200
  // wanted at 850 moves to 900 - 200 - 4 = 696.
  const int x = std::max(window.x() + WINDOW_MARGIN,
                         std::min(position.x(), right - bubble_size.width() - WINDOW_MARGIN));
  const int y = std::max(window.y() + WINDOW_MARGIN,
                         std::min(position.y(), bottom - bubble_size.height() - WINDOW_MARGIN));
  return {x, y};
}

Tooltip::Tooltip(QWidget* widget, const QString& text, int delay_ms)
    : QObject(widget), widget_(widget), text_(text.trimmed()), delay_ms_(delay_ms) {
  // A second tooltip replaces the first instead of showing beside it.
  if (Tooltip* previous = of(widget); previous != nullptr && previous != this) delete previous;
  // The name by which of() finds this object. It is set after the search for a previous tooltip.
  setObjectName(QStringLiteral("faehre_tooltip"));
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, [this] { show_bubble(false); });
  widget->installEventFilter(this);
}

// The bubble is a child of the window and not of this object, so it would stay on screen if it
// were not closed here.
Tooltip::~Tooltip() { hide(); }

// Searches direct children only, so a container does not pick up the tooltip of a widget inside
// it.
Tooltip* Tooltip::of(const QWidget* widget) {
  if (widget == nullptr) return nullptr;
  return widget->findChild<Tooltip*>(QStringLiteral("faehre_tooltip"), Qt::FindDirectChildrenOnly);
}

// Entering starts the full delay. A click, leaving or hiding cancels both the pending timer and a
// visible bubble, and after a click the help returns only with the next Enter event or a call of
// show_now.
bool Tooltip::eventFilter(QObject* watched, QEvent* event) {
  if (watched == widget_) {
    switch (event->type()) {
      case QEvent::Enter:
        timer_.start(delay_ms_);
        break;
      case QEvent::Leave:
      case QEvent::MouseButtonPress:
      case QEvent::Hide:
        hide();
        break;
      default:
        break;
    }
  }
  return false;
}

void Tooltip::show_now(bool at_pointer) {
  // Also stops a running delay, which would otherwise replace this bubble with one below the
  // widget.
  hide();
  show_bubble(at_pointer);
}

void Tooltip::hide() {
  timer_.stop();
  if (bubble_) bubble_->close();
  // Deletion after close() is deferred, so the pointer is cleared by hand and bubble() is null at
  // once.
  bubble_.clear();
}

void Tooltip::show_bubble(bool at_pointer) {
  if (text_.isEmpty()) return;
  if (bubble_) bubble_->close();
  bubble_ = make_bubble(widget_, text_, TOOLTIP_WRAP, 8, 6);
  // At the pointer the offset keeps the bubble from lying under the cursor; otherwise it goes 5
  // pixels below the widget's lower edge.
  const QPoint wanted = at_pointer ? QCursor::pos() + QPoint(12, 16)
                                   : widget_->mapToGlobal(QPoint(12, widget_->height() + 5));
  bubble_->move(keep_inside_window(widget_, wanted, bubble_->size()));
  bubble_->show();
}

// The table is built on the first call and shared afterwards. Keys must equal the displayed
// heading exactly; a renamed heading without a matching key falls back to the default sentence in
// heading_help_text.
const QHash<QString, QString>& COLUMN_EXPLANATIONS() {
  static const QHash<QString, QString> explanations = {
      {"Datum", "Reisetag der Fahrt."},
      {"Reisetag", "Tag, für den die Fahrplandaten gelten."},
      {"Verbindung", "Abfahrts- und Zielhafen in Fahrtrichtung."},
      {"Abfahrt",
       "Planmäßige Abfahrtszeit; die Stunde wird ohne unnötige führende Null angezeigt."},
      {"Ankunft",
       "Planmäßige Ankunftszeit; die Stunde wird ohne unnötige führende Null angezeigt."},
      {"Erste", "Früheste gespeicherte Abfahrt dieses Tages und dieser Verbindung."},
      {"Letzte", "Späteste gespeicherte Abfahrt dieses Tages und dieser Verbindung."},
      {"Schiff", "Vom Anbieter genannter Schiffsname."},
      {"Fahrtnummer",
       "Technische Anbieterkennung: F kennzeichnet einen Fährdatensatz, die Ziffern bilden eine "
       "überwiegend chronologisch vergebene laufende ID. Dieselbe Nummer kann mehrere "
       "Teilstrecken einer durchgehenden Fahrt verbinden; Datum, Zeit, Schiff und Route lassen "
       "sich daraus nicht zuverlässig berechnen."},
      {"Buchbarkeit / Meldung",
       "Aktuelle Kfz-Buchbarkeit und verständliche Meldung des Fähranbieters."},
      {"Status / Kfz",
       "Aktueller verständlicher Buchungs- oder Kfz-Status ohne technische Kürzel."},
      {"Datenalter",
       "Zeit seit dem letzten erfolgreichen Abruf; sortiert nach der wirklichen Dauer und nicht "
       "alphabetisch."},
      {"Gelesen", "Zeitpunkt des letzten erfolgreichen Online-Abrufs."},
      {"Letzte Änderung",
       "Erklärung, welche Werte sich gegenüber dem vorherigen Abruf geändert haben."},
      {"Weitere Meldungen",
       "Zusätzliche Anbietertexte, die nicht schon durch die üblichen Buchbarkeitszustände "
       "erklärt sind."},
      {"Geändert",
       "Anzahl der Fahrten mit einer seit einem früheren Abruf festgestellten Änderung."},
  };
  return explanations;
}

// An unknown title yields an empty value from the hash and so gets the default sentence. The
// sorting hint is appended in both cases.
QString heading_help_text(const QString& title) {
  QString explanation = COLUMN_EXPLANATIONS().value(title);
  if (explanation.isEmpty())
    explanation =
        QStringLiteral("Diese Spalte zeigt „%1“ für die jeweilige Tabellenzeile.").arg(title);
  return explanation + QStringLiteral(
                           " Ein Klick sortiert aufsteigend; ein weiterer Klick "
                           "absteigend.");
}

TreeHeadingTooltip::TreeHeadingTooltip(QTreeView* tree, int delay_ms)
    : QObject(tree), tree_(tree), delay_ms_(delay_ms) {
  if (TreeHeadingTooltip* previous = of(tree); previous != nullptr && previous != this)
    delete previous;
  setObjectName(QStringLiteral("faehre_heading_help"));
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, [this] {
    if (column_ >= 0) show_for(column_);
  });
  heading_ = tree->header()->viewport();
  // Without tracking, move events would arrive only while a mouse button is held down.
  heading_->setMouseTracking(true);
  heading_->installEventFilter(this);
  // The rows are watched as well, so that a move event there drops the heading help.
  tree->viewport()->installEventFilter(this);
}

TreeHeadingTooltip::~TreeHeadingTooltip() { hide(); }

TreeHeadingTooltip* TreeHeadingTooltip::of(const QTreeView* tree) {
  if (tree == nullptr) return nullptr;
  return tree->findChild<TreeHeadingTooltip*>(QStringLiteral("faehre_heading_help"),
                                              Qt::FindDirectChildrenOnly);
}

bool TreeHeadingTooltip::eventFilter(QObject* watched, QEvent* event) {
  // Only the stored pointer is compared: the table may be half destroyed here.
  const bool on_heading = watched == heading_;
  switch (event->type()) {
    case QEvent::MouseMove:
      if (!on_heading) {
        forget();
        break;
      }
      // Moves within one heading change nothing, so the delay runs from entering the column. Going
      // from column 2 to 3 closes the help of 2 and starts the delay for 3; past the last heading
      // the column is -1 and no timer starts.
      if (int column = column_under_pointer(); column != column_) {
        hide();
        column_ = column;
        if (column_ >= 0) timer_.start(delay_ms_);
      }
      break;
    case QEvent::Leave:
    case QEvent::MouseButtonPress:
      forget();
      break;
    default:
      break;
  }
  return false;
}

bool TreeHeadingTooltip::pointer_over_heading() const {
  const QHeaderView* header = tree_->header();
  if (!header->isVisible()) return false;
  return header->viewport()->rect().contains(header->viewport()->mapFromGlobal(QCursor::pos()));
}

// Gives the logical index, which still fits the model's header data after the user has moved
// columns, or -1 where there is no section.
int TreeHeadingTooltip::column_under_pointer() const {
  const QHeaderView* header = tree_->header();
  return header->logicalIndexAt(header->viewport()->mapFromGlobal(QCursor::pos()));
}

bool TreeHeadingTooltip::show_now_at_pointer() {
  if (!pointer_over_heading()) return false;
  hide();
  // Remembering the column keeps the next small mouse move in the same heading from closing the
  // bubble.
  column_ = column_under_pointer();
  if (column_ < 0) return false;
  show_for(column_);
  // Still null when show_for had no model or no such column.
  return bubble_ != nullptr;
}

void TreeHeadingTooltip::show_for(int column) {
  const QAbstractItemModel* model = tree_->model();
  // The model or its columns may have changed while the timer was running.
  if (model == nullptr || column >= model->columnCount()) return;
  QString title = model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
  // A column with a blank heading is explained by its id.
  if (title.isEmpty()) title = model->headerData(column, Qt::Horizontal, COLUMN_ID_ROLE).toString();
  if (bubble_) bubble_->close();
  bubble_ = make_bubble(tree_, heading_help_text(title), HEADING_WRAP, 8, 6);
  const QRect window = window_rect_on_screen(tree_);
  // Starts 10 pixels right of the pointer and is pulled back at the window's right edge: in a
  // window at x 0 that is 1000 wide, a bubble of 300 with the pointer at 900 lands at 696.
  const int x = std::min(std::max(window.x() + WINDOW_MARGIN, QCursor::pos().x() + 10),
                         window.x() + window.width() - bubble_->width() - WINDOW_MARGIN);
  // Measured from the top of the table, so the height does not depend on where in the heading the
  // pointer is.
  const int y = tree_->mapToGlobal(QPoint(0, 0)).y() + 25;
  bubble_->move(x, y);
  bubble_->show();
}

// Leaves column_ alone, because show_now_at_pointer and the filter set it themselves right after.
void TreeHeadingTooltip::hide() {
  timer_.stop();
  if (bubble_) bubble_->close();
  bubble_.clear();
}

// With the column reset, the next move over the same heading counts as new and starts the delay
// again, for example after a click.
void TreeHeadingTooltip::forget() {
  hide();
  column_ = -1;
}

}  // namespace faehre::ui
