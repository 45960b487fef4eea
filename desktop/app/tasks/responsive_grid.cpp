/*
 * Lays a fixed list of widgets out row by row in a grid that it installs on the container. The
 * constructor does the first layout; after that the event filter passes on the container's width
 * at each resize, and relayout rebuilds the grid only when the column count changes.
 */
#include "desktop/app/tasks/responsive_grid.h"

#include <QEvent>
#include <QGridLayout>

namespace faehre::ui {

ResponsiveGrid::ResponsiveGrid(QWidget* container, std::vector<QWidget*> items,
                               std::vector<std::pair<int, int>> steps, int fallback_columns,
                               Qt::Alignment item_alignment, int horizontal_spacing,
                               int vertical_spacing)
    : QObject(container),
      container_(container),
      grid_(new QGridLayout(container)),
      items_(std::move(items)),
      steps_(std::move(steps)),
      fallback_columns_(fallback_columns),
      alignment_(item_alignment) {
  grid_->setContentsMargins(0, 0, 0, 0);
  grid_->setHorizontalSpacing(horizontal_spacing);
  grid_->setVerticalSpacing(vertical_spacing);
  // The column count follows the width the container is given; items that
  // insisted on their text width would make the container as wide as its
  // columns need and so keep the wider count in a narrow window.
  for (QWidget* item : items_) {
    QSizePolicy policy = item->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Ignored);
    item->setSizePolicy(policy);
  }
  container_->installEventFilter(this);
  relayout(container_->width());
}

int ResponsiveGrid::columns_for(int width, const std::vector<std::pair<int, int>>& steps,
                                int fallback_columns) {
  // The first step that fits wins, hence widest first: with {920, 5}, {610, 3} and fallback 2, a
  // width of 700 gives 3 columns and 600 gives 2.
  for (const auto& [minimum, columns] : steps) {
    if (width >= minimum) return columns;
  }
  return fallback_columns;
}

void ResponsiveGrid::relayout(int width) {
  const int columns = columns_for(width, steps_, fallback_columns_);
  // columns_ starts at 0, which no positive count matches, so the first call is not skipped.
  if (columns == columns_) return;
  for (QWidget* item : items_) grid_->removeWidget(item);
  const int widest = steps_.empty() ? fallback_columns_ : steps_.front().second;
  // Columns left over from a wider layout go back to stretch 0; otherwise they would keep a share
  // of the width though empty.
  for (int c = 0; c < std::max(widest, fallback_columns_); ++c) {
    grid_->setColumnStretch(c, c < columns ? 1 : 0);
  }
  for (int i = 0; i < static_cast<int>(items_.size()); ++i) {
    grid_->addWidget(items_[static_cast<std::size_t>(i)], i / columns, i % columns, alignment_);
  }
  columns_ = columns;
}

bool ResponsiveGrid::eventFilter(QObject* watched, QEvent* event) {
  if (watched == container_ && event->type() == QEvent::Resize) relayout(container_->width());
  return QObject::eventFilter(watched, event);
}

}  // namespace faehre::ui
