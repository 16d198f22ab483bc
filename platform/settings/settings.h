// Per-user settings (the user defaults): QSettings under organisation and application
// "Tamberlo", with `-key value` pairs from the command line overriding stored values for that
// run only, as the macOS argument domain does (`tamberlo -recordLoop 5`).
//
// Main thread only. Reading a missing key gives the type's empty value (0, false, empty text).
#pragma once

#include <QMap>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>

namespace tamberlo {

class Settings {
 public:
  // The process-wide settings.
  static Settings& shared();

  // Takes `-key value` pairs from the program's arguments; other arguments are ignored.
  void setArguments(const QStringList& arguments);
  // For tests: a settings file of their own instead of the user's.
  void useFile(const QString& path);

  QVariant value(const QString& key) const;
  bool contains(const QString& key) const;
  // "recordLoop" and the like: a whole number when the value reads as one, absent otherwise.
  std::optional<qlonglong> integer(const QString& key) const;
  // Defaults semantics: "YES"/"true"/non-zero read as true.
  bool boolean(const QString& key) const;
  QString string(const QString& key) const;
  std::optional<double> number(const QString& key) const;

  void setValue(const QString& key, const QVariant& value);
  void remove(const QString& key);

 private:
  Settings();
  std::unique_ptr<QSettings> store_;
  QMap<QString, QString> overrides_;
};

}  // namespace tamberlo
