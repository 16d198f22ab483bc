// Per-user settings: QSettings under organisation and application "Tamberlo". A `-key value`
// pair on the command line (`tamberlo -recordLoop 5`) overrides the stored value for that run
// only, so a script or a test can set up one run without touching what the user chose. Changing
// a key (setValue, remove) drops its override too, so what the program stores is what it reads.
//
// Main thread only; the one instance lives for the whole program. Nothing here reports a failure:
// a missing key, or one that does not read as the type asked for, gives the type's empty value
// (0, false, empty text) or nothing.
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
  // A yes (parseYesNo: yes, true, on or a non-zero number, in any case) reads as true; all else
  // as false.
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
