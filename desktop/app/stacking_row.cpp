/*
 * Flips a box layout between side by side and stacked whenever the watched row is resized,
 * stacking it once its width falls below the given minimum.
 */
#include "desktop/app/stacking_row.h"

#include <QBoxLayout>
#include <QEvent>
#include <QWidget>

namespace faehre::ui {

StackingRow::StackingRow(QWidget* row, QBoxLayout* layout, QWidget* side, int min_width)
    : QObject(row), row_(row), layout_(layout), side_(side), min_width_(min_width) {
  row->installEventFilter(this);
}

bool StackingRow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == row_ && event->type() == QEvent::Resize) {
    const bool stacked = row_->width() < min_width_;
    layout_->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    layout_->setAlignment(side_, stacked ? Qt::AlignLeft : Qt::AlignTop);
  }
  // The resize is only observed here, so the row still handles it itself.
  return QObject::eventFilter(watched, event);
}

}  // namespace faehre::ui
