#include "desktop/app/settings/settings_page.h"

#include <QVBoxLayout>

#include "desktop/app/window_services.h"

namespace faehre::ui {

SettingsPage::SettingsPage(WindowServices& window, QWidget* parent)
    : QWidget(parent), window_(window) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->addStretch(1);
}

void SettingsPage::apply_operating_mode(bool) {}
void SettingsPage::update_account_panel(QWidget*) {}

}  // namespace faehre::ui
