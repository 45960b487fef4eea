#pragma once
// The first-start box on the bookings page while no personal account is
// stored: take over a matching stored credential, or go and type one in.

#include <QGroupBox>
#include <functional>
#include <vector>

#include "core/account_credentials.h"

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace faehre::ui {

class AccountSetupPanel : public QGroupBox {
  Q_OBJECT

 public:
  struct Actions {
    std::function<void(const CredentialCandidate&)> take_over;
    std::function<void()> enter_manually;
  };

  AccountSetupPanel(Actions actions, QWidget* parent = nullptr);

  // One take-over button per candidate, then the self-entry button.
  void show_candidates(const std::vector<CredentialCandidate>& candidates);
  QLabel* text() const { return text_; }
  std::vector<QPushButton*> buttons() const { return buttons_; }

 private:
  Actions actions_;
  QLabel* text_;
  QHBoxLayout* row_;
  std::vector<QPushButton*> buttons_;
};

}  // namespace faehre::ui
