// A saved card: an identity that never changes and the content it shows.
#pragma once

#include <QUuid>

#include "app/render/card_content.h"

namespace tamberlo::library {

// Views find a card by `id` alone; two cards are equal only when id and content both are.
struct Card {
  QUuid id;
  render::CardContent content;

  friend bool operator==(const Card&, const Card&) = default;
};

inline size_t qHash(const Card& card, size_t seed = 0) noexcept {
  return qHashMulti(seed, card.id, card.content);
}

}  // namespace tamberlo::library

template <>
struct std::hash<tamberlo::library::Card> {
  size_t operator()(const tamberlo::library::Card& card) const noexcept {
    return tamberlo::library::qHash(card);
  }
};
