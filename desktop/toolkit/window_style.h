#pragma once
// The window style of the desktop program, its icon drawn in code, and the
// colour tags of table rows.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QSet>
#include <QString>
#include <QStyledItemDelegate>
#include <optional>
#include <vector>

class QAbstractItemView;

namespace faehre::ui {

inline constexpr int TABLE_ROW_HEIGHT = 23;

struct StatusTag {
  const char* tag;
  const char* background;  // empty: the table's own
  const char* foreground;  // empty: the table's own
  QFont::Weight weight;    // QFont::Normal: the table's own font
};

// The row tags in the order they are defined.
const std::vector<StatusTag>& STATUS_TAGS();

// Default font, theme, table rows and headings, and the header band styles
// ("Header.TFrame", "Header.TLabel", "Title.TLabel" in the widget property
// faehreStyle) for the whole application.
void configure_windows_style();

// The font of the pages: the program's family in the given size and weight.
QFont ui_font(double point_size = 9, QFont::Weight weight = QFont::Normal);

// Loads the German translation of Qt's own texts (standard dialogs, context
// menus of text fields); every Qt program calls it once after creating its
// application. False when the translation is not installed.
bool load_german_qt_translation();

// The 32 × 32 program icon.
QImage create_icon();

// Paints rows by their tag (set_row_tag) and aligns the numeric columns; one
// per table, shared by the status tags and the table manager.
class TableDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  static TableDelegate* ensure(QAbstractItemView* view);

  void set_tags_enabled(bool enabled) { tags_enabled_ = enabled; }
  void set_right_aligned(QSet<int> columns) { right_aligned_ = std::move(columns); }

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

 private:
  bool tags_enabled_ = false;
  QSet<int> right_aligned_;
};

// Defines the row tags on a table.
void configure_status_tags(QAbstractItemView* view);

}  // namespace faehre::ui
