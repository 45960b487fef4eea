#include "desktop/app/settings/account_setup_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "desktop/toolkit/tooltips.h"
#include "platform/platform_words.h"

namespace faehre::ui {
namespace {

QString store() { return QString::fromUtf8(platform_words().credential_store); }

}  // namespace

AccountSetupPanel::AccountSetupPanel(Actions actions, QWidget* parent)
    : QGroupBox(QStringLiteral("Erster Start – persönliche Kontodaten"), parent),
      actions_(std::move(actions)),
      text_(new QLabel(this)),
      row_(new QHBoxLayout) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(8);
  text_->setWordWrap(true);
  text_->setMaximumWidth(1040);
  layout->addWidget(text_);
  row_->setSpacing(7);
  layout->addLayout(row_);
}

void AccountSetupPanel::show_candidates(const std::vector<CredentialCandidate>& candidates) {
  for (QPushButton* button : buttons_) {
    row_->removeWidget(button);
    button->deleteLater();
  }
  buttons_.clear();
  while (row_->count() > 0) delete row_->takeAt(0);

  const QString first = QStringLiteral(
      "Beim ersten Start müssen zunächst die persönlichen Kontodaten eingetragen "
      "werden.");
  if (candidates.empty()) {
    text_->setText(first + QStringLiteral(" Im %1 wurde kein passender Eintrag gefunden. Öffnen "
                                          "Sie jetzt die Einstellungen und tragen Sie "
                                          "E-Mail-Adresse und Kennwort einmalig ein.")
                               .arg(store()));
  } else {
    text_->setText(first + QStringLiteral(" Der %1 enthält bereits passende meineFähre-Kontodaten. "
                                          "Kojenwacht übernimmt sie nur nach Ihrem Klick und zeigt "
                                          "das Kennwort dabei nicht an.")
                               .arg(store()));
  }
  for (const CredentialCandidate& candidate : candidates) {
    const QString name = QString::fromStdString(candidate.username);
    auto* button = explain(
        new QPushButton(QStringLiteral("%1 aus dem %2 übernehmen").arg(name, store()), this),
        QStringLiteral("Übernimmt Benutzername und Kennwort für %1 aus dem %2. Das Kennwort wird "
                       "weder angezeigt noch protokolliert.")
            .arg(name, store()));
    connect(button, &QPushButton::clicked, this,
            [this, candidate] { actions_.take_over(candidate); });
    row_->addWidget(button);
    buttons_.push_back(button);
  }
  auto* manual = explain(new QPushButton(QStringLiteral("Kontodaten selbst eintragen"), this),
                         QStringLiteral("Wechselt direkt zu Einstellungen und setzt den "
                                        "Eingabefokus auf die E-Mail-Adresse des persönlichen "
                                        "meineFähre-Kontos."));
  connect(manual, &QPushButton::clicked, this, [this] { actions_.enter_manually(); });
  row_->addWidget(manual);
  buttons_.push_back(manual);
  row_->addStretch(1);
}

}  // namespace faehre::ui
