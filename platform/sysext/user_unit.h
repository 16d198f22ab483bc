// The files of one systemd user unit in the user's unit folder,
// $XDG_CONFIG_HOME/systemd/user (~/.config/systemd/user when XDG_CONFIG_HOME is unset, empty
// or relative): the unit file and its link in default.target.wants, which is what enabling a
// unit with WantedBy=default.target amounts to.
//
// Plain file work, callable from any thread. Failures come back as an Error whose code is the
// negated errno of the operation that failed.
#pragma once

#include "platform/sysext/extension_request.h"

#include <QString>
#include <optional>

namespace tamberlo::sysext {

// What the unit runs.
struct UnitContent {
  QString description;
  QString executablePath;  // absolute
  QString version;         // recorded in the unit so that a later install can name it
};

class UserUnit {
 public:
  // `name` such as "tamberlo-camera-extension.service"; the folder is read from the
  // environment now.
  explicit UserUnit(const QString& name);

  static QString userUnitFolder();

  const QString& name() const { return name_; }
  QString path() const;
  QString wantsLinkPath() const;

  // Whether the unit file or its link is there.
  bool isPresent() const;
  // The version recorded in an installed unit of ours; absent when there is none.
  std::optional<QString> installedVersion() const;

  // The unit file's text; absent when the path or version cannot be written into a unit file
  // (control characters; quotes or backslashes in the path).
  static std::optional<QString> render(const UnitContent& content);

  // Replaces the unit file in one step, creating the folders it needs.
  std::optional<Error> write(const UnitContent& content) const;
  // Enables the unit without the service manager, for when it cannot be reached.
  std::optional<Error> linkIntoDefaultTarget() const;
  // Removes the file and the link; what is already gone is no failure.
  std::optional<Error> remove() const;

 private:
  QString folder_;
  QString name_;
};

}  // namespace tamberlo::sysext
