// GoogleTest shows an Error's domain by its name ("posix") rather than as the bytes of an enum,
// so a failed comparison of domains reads at once.
#pragma once

#include <ostream>

#include "platform/base/error.h"

namespace tamberlo {

inline void PrintTo(ErrorDomain domain, std::ostream* out) { *out << errorDomainName(domain); }

}  // namespace tamberlo
