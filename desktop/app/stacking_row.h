#pragma once
// A row of a wide part and a button beside it that puts the button below
// once the row is too narrow to leave the wide part its room.

#include <QObject>

class QBoxLayout;
class QWidget;

namespace faehre::ui {

class StackingRow : public QObject {
 public:
  // row carries layout; side is the button that moves below below min_width.
  StackingRow(QWidget* row, QBoxLayout* layout, QWidget* side, int min_width);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* row_;
  QBoxLayout* layout_;
  QWidget* side_;
  int min_width_;
};

}  // namespace faehre::ui
