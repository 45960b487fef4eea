#include "desktop/app/bookings/bookings_page.h"

#include <QVBoxLayout>

#include "desktop/app/window_services.h"

namespace faehre::ui {

BookingsPage::BookingsPage(WindowServices& window, QWidget* parent)
    : QWidget(parent), window_(window) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(7, 7, 7, 7);
  account_panel_slot_ = new QWidget(this);
  layout->addWidget(account_panel_slot_);
  layout->addStretch(1);
}

void BookingsPage::refresh_bookings() {}
void BookingsPage::apply_operating_mode(bool) {}
void BookingsPage::blink() {}
QWidget* BookingsPage::account_panel_slot() { return account_panel_slot_; }

}  // namespace faehre::ui
