/*
 * Attaches default German tooltips to controls that have none, answers F1 for the widget under the
 * pointer and refits wrapping labels after a resize. On F1 an event filter on the application
 * tries a tree's heading help first, then the nearest tooltip up the parent chain, and at last
 * builds a bubble with a general text. Whichever help appears leaves a callback that hides it, run
 * by a single-shot timer or by the next F1. The label fitting works apart from this, with its own
 * filter and timer.
 */
#include "desktop/toolkit/context_help.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>

#include "desktop/toolkit/tooltips.h"

namespace faehre::ui {
namespace {

// An escaped "&&" is parked as \x01 so that removing the single mnemonic marks spares it: "&Suchen
// && Filtern" becomes "Suchen & Filtern".
QString without_mnemonics(QString text) {
  text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
  text.remove(QLatin1Char('&'));
  text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
  return text;
}

QString caption_of(const QWidget* widget) {
  if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
    return without_mnemonics(button->text());
  if (const auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
  if (const auto* group = qobject_cast<const QGroupBox*>(widget))
    return without_mnemonics(group->title());
  return {};
}

// The item view a widget belongs to: the view itself, its viewport, its
// heading or the heading's viewport.
QAbstractItemView* table_of(QWidget* widget) {
  // Three steps cover the longest way: heading viewport, heading, view.
  for (int step = 0; widget != nullptr && step < 3; ++step) {
    auto* view = qobject_cast<QAbstractItemView*>(widget);
    // QHeaderView is itself a QAbstractItemView, so without the second test a heading would be
    // returned instead of its table.
    if (view != nullptr && qobject_cast<QHeaderView*>(widget) == nullptr) return view;
    QWidget* parent = widget->parentWidget();
    const bool part_of_view = qobject_cast<QHeaderView*>(widget) != nullptr ||
                              (qobject_cast<QAbstractScrollArea*>(parent) != nullptr &&
                               qobject_cast<QAbstractScrollArea*>(parent)->viewport() == widget);
    if (!part_of_view) return nullptr;
    widget = parent;
  }
  return nullptr;
}

bool is_tab_set(const QWidget* widget) {
  return qobject_cast<const QTabWidget*>(widget) != nullptr ||
         qobject_cast<const QTabBar*>(widget) != nullptr;
}

}  // namespace

QString default_button_tooltip(const QString& label) {
  const QString name =
      label.isEmpty() ? QStringLiteral("dieser Schaltfläche") : QStringLiteral("„%1“").arg(label);
  return QStringLiteral(
             "Führt die Funktion %1 aus. Vor einer Netzwerkabfrage zeigt die Statuszeile den "
             "laufenden Arbeitsschritt; Buchungen werden von dieser Anwendung niemals angelegt, "
             "geändert oder storniert.")
      .arg(name);
}

QString default_input_tooltip(const QString& label) {
  const QString tail = QStringLiteral(
      " Der Wert wird erst durch die zugehörige Speichern-, Suchen- oder Startfunktion "
      "übernommen.");
  if (label.isEmpty()) return QStringLiteral("Eingabefeld für diese Einstellung.") + tail;
  return QStringLiteral("Eingabefeld „%1“.").arg(label) + tail;
}

void ensure_control_tooltips(QWidget* root) {
  const QList<QWidget*> widgets = root->findChildren<QWidget*>();
  for (QWidget* widget : widgets) {
    if (Tooltip::of(widget) != nullptr) continue;
    const bool button = qobject_cast<QPushButton*>(widget) != nullptr ||
                        qobject_cast<QToolButton*>(widget) != nullptr;
    // The entry inside a spin box or combo box is part of that control.
    const bool inner_entry = qobject_cast<QAbstractSpinBox*>(widget->parentWidget()) != nullptr ||
                             qobject_cast<QComboBox*>(widget->parentWidget()) != nullptr;
    const bool input = (qobject_cast<QLineEdit*>(widget) != nullptr && !inner_entry) ||
                       qobject_cast<QComboBox*>(widget) != nullptr ||
                       qobject_cast<QAbstractSpinBox*>(widget) != nullptr ||
                       qobject_cast<QCheckBox*>(widget) != nullptr;
    if (!button && !input) continue;
    // Of the inputs only a check box has a caption here; the others get the wording without a
    // name.
    const QString label = caption_of(widget);
    new Tooltip(widget, button ? default_button_tooltip(label) : default_input_tooltip(label));
  }
}

QString f1_fallback_text(const QWidget* widget) {
  if (qobject_cast<const QAbstractItemView*>(widget) != nullptr)
    return QStringLiteral(
        "Diese Tabelle zeigt die Daten dieses Bereichs. Markieren Sie eine Zeile für die "
        "zugehörigen Funktionen; ein Doppelklick öffnet – soweit angeboten – die passenden "
        "Einzelheiten. F1 über einer Spaltenüberschrift erklärt die Spalte.");
  if (is_tab_set(widget))
    return QStringLiteral(
        "Diese Registerkarten wechseln zwischen den Arbeitsbereichen. Ihre Eingaben und lokalen "
        "Daten bleiben dabei erhalten.");
  const QString label = caption_of(widget).trimmed();
  if (!label.isEmpty())
    return QStringLiteral(
               "Hilfe zu „%1“: Dieses Element gehört zum aktuell sichtbaren Arbeitsbereich. Ein "
               "normaler Klick führt die beschriftete Funktion aus beziehungsweise wählt den "
               "Bereich.")
        .arg(label);
  return QStringLiteral(
      "Kontexthilfe für diesen Bereich. Bewegen Sie die Maus auf ein Eingabefeld, einen Knopf "
      "oder eine Tabellenüberschrift und drücken Sie F1 für eine genauere Erklärung.");
}

// The object belongs to root and ends with it; the fixed object name is what of() searches for.
PointerHelp::PointerHelp(QWidget* root) : QObject(root), root_(root) {
  setObjectName(QStringLiteral("faehre_pointer_help"));
  close_timer_.setSingleShot(true);
  connect(&close_timer_, &QTimer::timeout, this, [this] {
    // Moved out first, so the callback runs with the slot already given up; a moved-from
    // std::function has no defined content, hence the explicit reset.
    auto close = std::move(pending_close_);
    pending_close_ = nullptr;
    if (close) close();
  });
  qApp->installEventFilter(this);
}

PointerHelp::~PointerHelp() {
  qApp->removeEventFilter(this);
  close_fallback();
}

PointerHelp* PointerHelp::of(const QWidget* root) {
  if (root == nullptr) return nullptr;
  return root->findChild<PointerHelp*>(QStringLiteral("faehre_pointer_help"),
                                       Qt::FindDirectChildrenOnly);
}

bool PointerHelp::eventFilter(QObject* watched, QEvent* event) {
  // With the filter on the application, a key press also passes through here for the window object
  // that receives it before the focus widget; only deliveries to widgets are handled.
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
  const int key = static_cast<QKeyEvent*>(event)->key();
  if (key == Qt::Key_Escape) {
    close_fallback();
    // Escape is passed on, so that a dialog still receives it as its own close key. The timer's
    // callback may later find the bubble gone, which close_fallback tolerates.
    return false;
  }
  if (key == Qt::Key_F1) {
    help_at_pointer();
    return true;
  }
  return false;
}

// Replaces a waiting callback without running it and restarts the full waiting time, so the caller
// must first end the earlier help, as help_at_pointer does.
void PointerHelp::close_later(std::function<void()> close) {
  pending_close_ = std::move(close);
  close_timer_.start(CLOSE_AFTER_MS);
}

void PointerHelp::close_fallback() {
  if (fallback_) fallback_->close();
  fallback_.clear();
}

void PointerHelp::help_at_pointer() {
  const QPoint pointer = QCursor::pos();
  QWidget* widget = QApplication::widgetAt(pointer);
  if (widget == nullptr) return;
  // One help at a time: a new one ends the previous one at once.
  close_timer_.stop();
  if (auto previous = std::move(pending_close_)) previous();
  pending_close_ = nullptr;

  if (auto* tree = qobject_cast<QTreeView*>(table_of(widget))) {
    // If the tree has no heading help, or that reports nothing shown, the search goes on with
    // ordinary tooltips. The QPointer covers a help object destroyed before the timer fires.
    QPointer<TreeHeadingTooltip> help = TreeHeadingTooltip::of(tree);
    if (help && help->show_now_at_pointer()) {
      close_later([help] {
        if (help) help->hide();
      });
      return;
    }
  }
  // Starts at the innermost widget, so a button's own tooltip wins over one on the panel around
  // it.
  for (QWidget* current = widget; current != nullptr; current = current->parentWidget()) {
    if (QPointer<Tooltip> tooltip = Tooltip::of(current)) {
      tooltip->show_now(true);
      close_later([tooltip] {
        if (tooltip) tooltip->hide();
      });
      return;
    }
  }
  // Over a table the pointer normally hits the viewport, which f1_fallback_text would not
  // recognise; the view is described instead.
  QWidget* described = table_of(widget) != nullptr ? table_of(widget) : widget;
  close_fallback();
  fallback_ = make_bubble(widget, f1_fallback_text(described), 500, 9, 7);
  fallback_->move(keep_inside_window(widget, pointer + QPoint(12, 16), fallback_->size()));
  fallback_->show();
  close_later([this] { close_fallback(); });
}

PointerHelp* enable_pointer_f1_help(QWidget* root) {
  if (PointerHelp* existing = PointerHelp::of(root)) return existing;
  return new PointerHelp(root);
}

ResponsiveWrapping::ResponsiveWrapping(QWidget* root) : QObject(root), root_(root) {
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &ResponsiveWrapping::rewrap);
  watch(root);
  for (QWidget* child : root->findChildren<QWidget*>()) watch(child);
  // Deferred to the event loop, since containers may not have their laid-out widths while the
  // window is still being built.
  QTimer::singleShot(0, this, &ResponsiveWrapping::rewrap);
}

void ResponsiveWrapping::watch(QObject* object) {
  if (object->isWidgetType()) object->installEventFilter(this);
}

bool ResponsiveWrapping::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize) {
    // Each resize restarts the timer: with events at 0, 50 and 100 ms the labels are fitted once,
    // at about 260 ms.
    timer_.start(DELAY_MS);
  } else if (event->type() == QEvent::ChildAdded) {
    QObject* child = static_cast<QChildEvent*>(event)->child();
    // Children added later must be watched too; installing the filter again on a watched object
    // does not double it.
    watch(child);
  }
  (void)watched;
  return false;
}

void ResponsiveWrapping::rewrap() {
  for (QLabel* label : root_->findChildren<QLabel*>()) {
    // A label that does not wrap keeps its width; so do bubbles and labels
    // whose container is too narrow to measure yet.
    if (!label->wordWrap() || label->isWindow()) continue;
    const QWidget* container = label->parentWidget();
    if (container == nullptr || container->width() <= 80) continue;
    // Leaves 28 pixels beside the text but keeps at least 180: a container of 400 gives 372, one
    // of 150 gives 180.
    const int width = std::max(180, container->width() - 28);
    // Setting a new width can itself cause resize events; this test lets the following pass end
    // without further changes.
    if (label->maximumWidth() == width) continue;
    // A minimum above the new maximum would win in Qt, so it is lowered first. It is not raised
    // again when the container grows.
    label->setMinimumWidth(std::min(label->minimumWidth(), width));
    label->setMaximumWidth(width);
  }
}

ResponsiveWrapping* enable_responsive_wrapping(QWidget* root) {
  return new ResponsiveWrapping(root);
}

}  // namespace faehre::ui
