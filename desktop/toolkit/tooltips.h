#pragma once
// Pale-yellow help bubbles: hover tooltips for any widget and the help of table
// column headings.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <QLabel>
class QTreeView;
class QWidget;

namespace faehre::ui {

// Builds a hidden bubble tied to the top-level window of owner, sized for text
// wrapped at wrap_width pixels with the given inner spacing.
QLabel* make_bubble(QWidget* owner, const QString& text, int wrap_width, int pad_x, int pad_y);

// Keeps a bubble of the given size 4 pixels inside the top-level window of widget.
QPoint keep_inside_window(const QWidget* widget, QPoint position, QSize bubble_size);

class Tooltip : public QObject {
  Q_OBJECT
 public:
  static constexpr int DEFAULT_DELAY_MS = 650;

  // The tooltip lives as long as the widget; a widget has at most one.
  Tooltip(QWidget* widget, const QString& text, int delay_ms = DEFAULT_DELAY_MS);
  ~Tooltip() override;

  static Tooltip* of(const QWidget* widget);

  void show_now(bool at_pointer = true);
  void hide();

  const QString& text() const { return text_; }
  int delay_ms() const { return delay_ms_; }
  QLabel* bubble() const { return bubble_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void show_bubble(bool at_pointer);

  QWidget* widget_;
  QString text_;
  int delay_ms_;
  QTimer timer_;
  QPointer<QLabel> bubble_;
};

// Attaches a tooltip with the default delay and hands the widget back, so that
// creation, placement and help can be chained.
template <typename W>
W* explain(W* widget, const QString& text) {
  new Tooltip(widget, text);
  return widget;
}

// Explanations of the column headings, keyed by the heading text.
const QHash<QString, QString>& COLUMN_EXPLANATIONS();

// The heading help text of a column: its explanation (or a default sentence)
// and how clicking sorts.
QString heading_help_text(const QString& title);

class TreeHeadingTooltip : public QObject {
  Q_OBJECT
 public:
  static constexpr int DEFAULT_DELAY_MS = 550;

  explicit TreeHeadingTooltip(QTreeView* tree, int delay_ms = DEFAULT_DELAY_MS);
  ~TreeHeadingTooltip() override;

  static TreeHeadingTooltip* of(const QTreeView* tree);

  // Shows the help of the heading under the pointer at once; false when the
  // pointer is not over the heading row.
  bool show_now_at_pointer();
  void hide();

  QLabel* bubble() const { return bubble_; }
  int remembered_column() const { return column_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool pointer_over_heading() const;
  int column_under_pointer() const;
  void show_for(int column);
  void forget();

  QTreeView* tree_;
  QWidget* heading_;
  int delay_ms_;
  int column_ = -1;
  QTimer timer_;
  QPointer<QLabel> bubble_;
};

}  // namespace faehre::ui
