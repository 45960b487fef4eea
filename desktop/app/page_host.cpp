#include "desktop/app/page_host.h"

#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace faehre::ui {

PageHost::PageHost(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
}

void PageHost::add(QWidget* page, const QString&) {
  if (std::find(pages_.begin(), pages_.end(), page) != pages_.end()) return;
  // A page taller than the window scrolls instead of squeezing its labels
  // and tables; its width always follows the window so text keeps wrapping.
  // A page with its own scrolling canvas is shown as it is.
  QWidget* frame = page;
  if (page->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly) == nullptr) {
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(page);
    frame = scroll;
  } else {
    page->setParent(this);
  }
  frame->hide();
  pages_.push_back(page);
  frames_.push_back(frame);
}

QWidget* PageHost::frame_of(const QWidget* page) const {
  const auto it = std::find(pages_.begin(), pages_.end(), page);
  return it == pages_.end() ? nullptr : frames_[static_cast<std::size_t>(it - pages_.begin())];
}

QString PageHost::select(QWidget* page) {
  if (page != selected_) {
    add(page);
    if (selected_ != nullptr) {
      QWidget* before = frame_of(selected_);
      layout_->removeWidget(before);
      before->hide();
    }
    selected_ = page;
    QWidget* frame = frame_of(page);
    layout_->addWidget(frame, 1);
    frame->show();
  }
  return select();
}

QString PageHost::select() const {
  return selected_ == nullptr ? QString() : selected_->objectName();
}

}  // namespace faehre::ui
