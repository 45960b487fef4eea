#include "desktop/app/page_host.h"

#include <QVBoxLayout>
#include <algorithm>

namespace faehre::ui {

PageHost::PageHost(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
}

void PageHost::add(QWidget* page, const QString&) {
  if (std::find(pages_.begin(), pages_.end(), page) != pages_.end()) return;
  page->setParent(this);
  page->hide();
  pages_.push_back(page);
}

QString PageHost::select(QWidget* page) {
  if (page != selected_) {
    if (selected_ != nullptr) {
      layout_->removeWidget(selected_);
      selected_->hide();
    }
    selected_ = page;
    layout_->addWidget(page, 1);
    page->show();
  }
  return select();
}

QString PageHost::select() const {
  return selected_ == nullptr ? QString() : selected_->objectName();
}

}  // namespace faehre::ui
