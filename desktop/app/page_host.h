#pragma once
// A frame that shows one of its pages at a time, without a tab row:
// navigation is by the toolbar and the pages' own actions.

#include <QString>
#include <QWidget>
#include <vector>

class QVBoxLayout;

namespace faehre::ui {

class PageHost : public QWidget {
  Q_OBJECT

 public:
  explicit PageHost(QWidget* parent = nullptr);

  // A caption may be given; it is shown nowhere.
  void add(QWidget* page, const QString& caption = {});
  // What is shown for an added page (its scrolling frame or the page itself),
  // nullptr for any other widget.
  QWidget* frame_of(const QWidget* page) const;
  // Shows page filling the host and hides the one before; returns its identity.
  QString select(QWidget* page);
  // The identity of the selected page, empty when none is.
  QString select() const;
  QWidget* selected() const { return selected_; }
  const std::vector<QWidget*>& pages() const { return pages_; }

 private:
  QVBoxLayout* layout_;
  std::vector<QWidget*> pages_;
  std::vector<QWidget*> frames_;
  QWidget* selected_ = nullptr;
};

}  // namespace faehre::ui
