#pragma once
// A month calendar for picking a day. The picker returns at once; the chosen
// day arrives later as ISO text.

#include <QDate>
#include <QDialog>
#include <functional>

class QGridLayout;
class QLabel;
class QLineEdit;

namespace faehre::ui {

class DatePicker : public QDialog {
  Q_OBJECT
 public:
  using Chosen = std::function<void(const QString& iso_day)>;
  using Today = std::function<QDate()>;

  DatePicker(QWidget* parent, const QString& current, Chosen chosen, Today today = {});

  void show_month(int year, int month);
  void previous_month();
  void next_month();

  QString title_text() const;
  QGridLayout* grid() const { return grid_; }

 private:
  void choose(const QDate& day);
  void redraw();

  Chosen chosen_;
  Today today_;
  int year_;
  int month_;
  QLabel* title_;
  QGridLayout* grid_;
};

// German month name, 1 = "Januar".
QString month_name(int month);

// Opens the picker over parent's window, starting at the month of current (an
// ISO date; otherwise today's month).
DatePicker* show_date_picker(QWidget* parent, const QString& current, DatePicker::Chosen chosen,
                             DatePicker::Today today = {});

// The same for an entry that holds the date as text.
DatePicker* show_date_picker(QWidget* parent, QLineEdit* variable);

}  // namespace faehre::ui
