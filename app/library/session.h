// The stored picture state of one stage: what is Up Next and what is On Air.
#pragma once

#include <QString>

#include "app/render/card_content.h"

namespace tamberlo::library {

// The key under which the application's one stage stores its session.
inline const QString videoSessionKey = QStringLiteral("video");

struct Session {
  render::CardContent draft;                // Up Next
  std::optional<render::CardContent> live;  // On Air; absent while nothing has been put on air

  friend bool operator==(const Session&, const Session&) = default;
};

inline size_t qHash(const Session& session, size_t seed = 0) noexcept {
  return session.live ? qHashMulti(seed, session.draft, true, *session.live)
                      : qHashMulti(seed, session.draft, false);
}

}  // namespace tamberlo::library

template <>
struct std::hash<tamberlo::library::Session> {
  size_t operator()(const tamberlo::library::Session& session) const noexcept {
    return tamberlo::library::qHash(session);
  }
};
