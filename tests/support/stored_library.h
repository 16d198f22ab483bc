// Reads a stored library file as the current reader reads it: it must be accepted, and written
// back byte for byte, so no member the reader would ignore (and a later write would drop) is in
// it. Call under ASSERT_NO_FATAL_FAILURE: a file that cannot be read ends the test there.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QString>

#include <optional>

#include "app/library/library_document.h"

namespace tamberlo::testing {

inline void readStoredLibrary(const QString& path, QByteArray& bytes, std::optional<library::LibraryDocument>& document) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  bytes = file.readAll();
  QString error;
  document = library::decodeLibraryDocument(bytes, &error);
  ASSERT_TRUE(document) << error.toStdString();
  EXPECT_EQ(library::encodeLibraryDocument(document->cards, document->sessions), bytes);
}

}  // namespace tamberlo::testing
