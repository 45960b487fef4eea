/*
 * Shows a section of the bookings as a row of buttons, taken from a pool that the constructor
 * fills once. rebuild assigns bookings to the buttons and hides the rest. resizeEvent only works
 * out the new card limit and reports it; the cards change when the owner calls rebuild in
 * response.
 */
#include "desktop/app/bookings/booking_cards.h"

#include <QHBoxLayout>
#include <QResizeEvent>
#include <QStyle>

#include "desktop/app/bookings/bookings_rules.h"
#include "desktop/toolkit/tooltips.h"
#include "desktop/toolkit/window_style.h"

namespace faehre::ui {

namespace {
const char* const CARD_TOOLTIP =
    "Wählt diese gebuchte Fahrt. Ihr Fahrplan erscheint im selben Fahrtblock; der Cache wird "
    "sofort gezeigt und im erlaubten Abstand lesend online aktualisiert.";
}

BookingCards::BookingCards(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("booking_cards"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(3);
  // The strip takes the width its column gives; cards never push it wider.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  empty_ = new QLabel(QStringLiteral("Keine gebuchten Fahrten vorhanden"), this);
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(empty_, 1);
  // Asks for the limit at 1048576 pixels to size the pool. rebuild walks this pool, so a window
  // with more positions than buttons would lose its last cards.
  for (int slot = 0; slot < bookings::card_limit_for_width(1 << 20); ++slot) {
    auto* card = new QPushButton(this);
    card->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    explain(card, QString::fromUtf8(CARD_TOOLTIP));
    // The position is read at the click, because one button stands for different bookings over
    // time.
    connect(card, &QPushButton::clicked, this, [this, card] {
      if (on_pick_) on_pick_(card->property("position").toInt());
    });
    card->hide();
    row->addWidget(card, 1);
    pool_.push_back(card);
  }
}

void BookingCards::rebuild(const std::vector<BookingJourney>& bookings, int index) {
  const int total = static_cast<int>(bookings.size());
  empty_->setVisible(total == 0);
  cards_.clear();
  const bookings::CardWindow window = bookings::card_window(index, total, limit_);
  for (std::size_t slot = 0; slot < pool_.size(); ++slot) {
    QPushButton* card = pool_[slot];
    // With window.start 2, slot 1 shows booking 3; window.end is exclusive.
    const int position = window.start + static_cast<int>(slot);
    if (position >= window.end) {
      card->hide();
      continue;
    }
    const bool selected = position == index;
    card->setText(bookings::card_text(bookings[static_cast<std::size_t>(position)], selected));
    const char* style = selected ? "SelectedCard.TButton" : "Card.TButton";
    // Polishing again is needed only when the look changes, so a rebuild with the same selection
    // skips it.
    if (card->property("faehreStyle").toString() != QLatin1String(style)) {
      // The window's card styles key on this property; the font goes last,
      // since polishing under a style sheet resets it.
      card->setProperty("faehreStyle", style);
      card->style()->unpolish(card);
      card->style()->polish(card);
      card->setFont(ui_font(9, selected ? QFont::DemiBold : QFont::Normal));
    }
    card->setProperty("position", position);
    card->show();
    cards_.push_back(card);
  }
}

void BookingCards::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int limit = bookings::card_limit_for_width(event->size().width());
  if (limit == limit_) return;
  // Stored before the callback, so that a rebuild started from there already uses the new limit.
  limit_ = limit;
  if (on_limit_) on_limit_();
}

}  // namespace faehre::ui
