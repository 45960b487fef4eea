#pragma once
// Help that reaches every control: default tooltips, F1 for whatever lies under
// the pointer, and explanatory labels that re-wrap with their container.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>

#include <QLabel>
class QWidget;

namespace faehre::ui {

// Gives every button and input field below root without a tooltip a default one.
void ensure_control_tooltips(QWidget* root);

// The default tooltip texts.
QString default_button_tooltip(const QString& label);
QString default_input_tooltip(const QString& label);

// The text shown by F1 where no tooltip applies.
QString f1_fallback_text(const QWidget* widget);

class PointerHelp : public QObject {
  Q_OBJECT
 public:
  static constexpr int CLOSE_AFTER_MS = 10000;

  explicit PointerHelp(QWidget* root);
  ~PointerHelp() override;

  static PointerHelp* of(const QWidget* root);

  // Help for the widget under the pointer, as on F1.
  void help_at_pointer();
  void close_fallback();

  QLabel* fallback_bubble() const { return fallback_; }
  QTimer& close_timer() { return close_timer_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void close_later(std::function<void()> close);

  QWidget* root_;
  QPointer<QLabel> fallback_;
  QTimer close_timer_;
  std::function<void()> pending_close_;
};

// Installs F1 help for the whole application; a second call on root does nothing.
PointerHelp* enable_pointer_f1_help(QWidget* root);

class ResponsiveWrapping : public QObject {
  Q_OBJECT
 public:
  static constexpr int DELAY_MS = 160;

  explicit ResponsiveWrapping(QWidget* root);

  // Fits every wrapping label below root to its container now.
  void rewrap();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void watch(QObject* object);

  QWidget* root_;
  QTimer timer_;
};

// Keeps the wrapping labels below root as wide as their containers allow.
ResponsiveWrapping* enable_responsive_wrapping(QWidget* root);

}  // namespace faehre::ui
