/*
 * Looks up a key in the command-line overrides first, then in the QSettings store. The typed
 * readers go through value() and parse its text, so overridden and stored values convert alike.
 * Writers drop the override as well, or it would keep hiding the new value.
 */
#include "platform/settings/settings.h"

#include "platform/base/yes_no.h"

namespace tamberlo {

Settings& Settings::shared() {
  static Settings* settings = new Settings();
  return *settings;
}

Settings::Settings() : store_(std::make_unique<QSettings>(QStringLiteral("Tamberlo"), QStringLiteral("Tamberlo"))) {}

void Settings::setArguments(const QStringList& arguments) {
  overrides_.clear();
  // Index 0, the program name, is skipped, and a last argument with no value after it is ignored.
  for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
    const QString& arg = arguments[i];
    // "-key value"; a lone "-" or a "--flag" is not a setting.
    if (arg.size() > 1 && arg[0] == u'-' && arg[1] != u'-') {
      overrides_.insert(arg.mid(1), arguments[i + 1]);
      // Steps over the value, so in "-recordLoop -5" the "-5" is not taken for a key. A repeated
      // key keeps its last value.
      ++i;
    }
  }
}

void Settings::useFile(const QString& path) {
  // Overrides stay in place and still win over the new file.
  store_ = std::make_unique<QSettings>(path, QSettings::IniFormat);
}

QVariant Settings::value(const QString& key) const {
  auto it = overrides_.constFind(key);
  if (it != overrides_.constEnd()) return *it;
  return store_->value(key);
}

bool Settings::contains(const QString& key) const { return overrides_.contains(key) || store_->contains(key); }

std::optional<qlonglong> Settings::integer(const QString& key) const {
  const QVariant v = value(key);
  if (!v.isValid()) return std::nullopt;
  bool ok = false;
  // Text " 20 " gives 20; "20.5" or empty text gives nothing.
  const qlonglong n = v.toString().trimmed().toLongLong(&ok);
  if (!ok) return std::nullopt;
  return n;
}

std::optional<double> Settings::number(const QString& key) const {
  const QVariant v = value(key);
  if (!v.isValid()) return std::nullopt;
  bool ok = false;
  const double n = v.toString().trimmed().toDouble(&ok);
  if (!ok) return std::nullopt;
  return n;
}

bool Settings::boolean(const QString& key) const {
  return parseYesNo(value(key).toString().toStdString()).value_or(false);
}

QString Settings::string(const QString& key) const { return value(key).toString(); }

void Settings::setValue(const QString& key, const QVariant& value) {
  overrides_.remove(key);
  store_->setValue(key, value);
}

void Settings::remove(const QString& key) {
  overrides_.remove(key);
  store_->remove(key);
}

}  // namespace tamberlo
