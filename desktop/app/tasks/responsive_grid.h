#pragma once
// A row-by-row grid whose column count follows the width of its container, so
// the interval radios and task buttons fold on a narrow window.

#include <QObject>
#include <QWidget>
#include <utility>
#include <vector>

class QGridLayout;

namespace faehre::ui {

class ResponsiveGrid : public QObject {
  Q_OBJECT

 public:
  // Steps are (minimum width, columns), widest first; below the last step
  // fallback_columns apply.
  ResponsiveGrid(QWidget* container, std::vector<QWidget*> items,
                 std::vector<std::pair<int, int>> steps, int fallback_columns,
                 Qt::Alignment item_alignment, int horizontal_spacing, int vertical_spacing);

  static int columns_for(int width, const std::vector<std::pair<int, int>>& steps,
                         int fallback_columns);
  int columns() const { return columns_; }
  // Lays the items out for this width now.
  void relayout(int width);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* container_;
  QGridLayout* grid_;
  std::vector<QWidget*> items_;
  std::vector<std::pair<int, int>> steps_;
  int fallback_columns_;
  Qt::Alignment alignment_;
  int columns_ = 0;
};

}  // namespace faehre::ui
