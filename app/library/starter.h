// The cards a new library starts with, and where their pictures lie among the resources.
#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace tamberlo::library {

struct Starter {
  std::optional<QString> bundledImage;  // file name of a picture among the resources
  QString caption;

  friend bool operator==(const Starter&, const Starter&) = default;
};

// The eleven starters in display order; built on first use and kept for the life of the process.
const QList<Starter>& starterCards();

// The folder that holds the starter pictures. Looked up, in this order:
//   1. <folder of the executable>/../share/tamberlo/starters  (build tree: build/bin and
//      build/share are siblings; an installed tree: <prefix>/bin and <prefix>/share)
//   2. the source tree's resources/starters, for test programs run from elsewhere.
// The first of these that exists wins; empty when none does. The executable's folder is only
// known once a QCoreApplication exists.
QString starterResourceDirectory();

}  // namespace tamberlo::library
