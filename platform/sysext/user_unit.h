// The files of one systemd user unit in the user's unit folder,
// $XDG_CONFIG_HOME/systemd/user (~/.config/systemd/user when XDG_CONFIG_HOME is unset, empty
// or relative): the unit file and its link in default.target.wants, which is what enabling a
// unit with WantedBy=default.target amounts to.
//
// Plain file work on the calling thread; any thread will do, one call at a time per unit.
// Failures come back as an Error whose words name the operation and the path and whose code is
// the errno (posix domain) of the operation that failed (EINVAL for content a unit file cannot
// hold). Nothing is left half written: a failed write leaves the old file.
#pragma once

#include "platform/sysext/extension_request.h"

#include <QString>
#include <optional>

#include "platform/base/error.h"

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

  // The unit file's text; -EINVAL when the path or version cannot be written into a unit file
  // (control characters; quotes or backslashes in the path).
  static Result<QString> render(const UnitContent& content);

  // The [Service] lines that restart a crashed extension and one that hands over
  // (shared/service_handover.h); the packaged unit carries the same.
  static QString handOverSettings();

  // Replaces the unit file in one step, creating the folders it needs.
  Result<void> write(const UnitContent& content) const;
  // Enables the unit without the service manager, for when it cannot be reached.
  Result<void> linkIntoDefaultTarget() const;
  // Removes the file and the link; what is already gone is no failure.
  Result<void> remove() const;

 private:
  QString folder_;
  QString name_;
};

}  // namespace tamberlo::sysext
