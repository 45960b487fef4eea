#include "desktop/app/bookings/booking_cards.h"

#include <QHBoxLayout>
#include <QResizeEvent>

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
}

void BookingCards::clear() {
  // A card may be the sender of the click that rebuilds the strip.
  auto drop = [this](QWidget* widget) {
    layout()->removeWidget(widget);
    widget->hide();
    widget->deleteLater();
  };
  for (QPushButton* card : cards_) drop(card);
  cards_.clear();
  if (empty_ != nullptr) drop(empty_);
  empty_ = nullptr;
}

void BookingCards::rebuild(const std::vector<BookingJourney>& bookings, int index) {
  clear();
  auto* row = static_cast<QHBoxLayout*>(layout());
  const int total = static_cast<int>(bookings.size());
  if (total == 0) {
    empty_ = new QLabel(QStringLiteral("Keine gebuchten Fahrten vorhanden"), this);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(empty_, 1);
    return;
  }
  const bookings::CardWindow window = bookings::card_window(index, total, limit_);
  for (int position = window.start; position < window.end; ++position) {
    const bool selected = position == index;
    auto* card = new QPushButton(
        bookings::card_text(bookings[static_cast<std::size_t>(position)], selected), this);
    // The window's card styles key on this property; the font is set here so
    // the card reads right before the style sheet applies.
    card->setProperty("faehreStyle", selected ? "SelectedCard.TButton" : "Card.TButton");
    card->setFont(ui_font(9, selected ? QFont::DemiBold : QFont::Normal));
    card->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    card->setProperty("position", position);
    explain(card, QString::fromUtf8(CARD_TOOLTIP));
    connect(card, &QPushButton::clicked, this, [this, position] {
      if (on_pick_) on_pick_(position);
    });
    row->addWidget(card, 1);
    cards_.push_back(card);
  }
}

void BookingCards::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int limit = bookings::card_limit_for_width(event->size().width());
  if (limit == limit_) return;
  limit_ = limit;
  if (on_limit_) on_limit_();
}

}  // namespace faehre::ui
