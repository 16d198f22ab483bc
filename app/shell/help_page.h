// Where the Help command and the camera setup's help button send the user: the help page that is
// installed with the program, so help works offline. The build setting TAMBERLO_HELP_URL or the
// setting "helpPageAddress" (`tamberlo -helpPageAddress URL`) can point elsewhere.
//
// Main thread only; worked out once per process.
#pragma once

#include <QUrl>

namespace tamberlo::shell {

QUrl helpPageAddress();

// The local page: <bin>/../share/tamberlo/help/index.html, the same in the build tree and in an
// installed prefix (which may be missing: the window says so in the log).
QString localHelpPage();

}  // namespace tamberlo::shell
