// The result of a loop job: the movie file and its poster (the movie's first frame). A delivered
// Recording always has both.
#pragma once

#include <QImage>
#include <QString>

namespace tamberlo::recording {

struct Recording {
  QString movie;  // path of the QuickTime movie
  QImage poster;
};

}  // namespace tamberlo::recording
