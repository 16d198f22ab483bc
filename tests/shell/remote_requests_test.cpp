// What the command line's actions become on the bus: the calls, their order and their arguments.
#include "app/shell/remote_client.h"

#include <QDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/command_line.h"

namespace tamberlo::shell {
namespace {

// The calls `words` make, as "Method(arg,arg)"; "refused" ends the list when runRequests refuses.
std::vector<std::string> callsFor(const std::vector<std::string>& words) {
  // The parsed line's requests are what runRequests gets below, so each case covers the parser and
  // the sender together.
  const CommandLine line = parseCommandLine(words);
  EXPECT_EQ(line.request, CommandLine::Request::start) << line.problem;
  std::vector<std::string> calls;
  // The lambda stands in for the bus and answers true to each call, so a false result comes from
  // runRequests' own refusal and not from a failed call.
  const bool done = runRequests(line.remoteRequests, [&](const char* method, const QVariantList& arguments) {
    std::string call = std::string(method) + "(";
    // Lists are joined with a bar to keep them apart from the commas between arguments. An empty
    // string prints as nothing, which is why an unset corner and size read as "SetInset(true,,)".
    for (qsizetype i = 0; i < arguments.size(); ++i)
      call += (i ? "," : "") + (arguments[i].typeId() == QMetaType::QStringList
                                    ? arguments[i].toStringList().join('|') : arguments[i].toString()).toStdString();
    calls.push_back(call + ")");
    return true;
  });
  // Calls made before a refusal stay in the list, so an expected list of just "refused" also
  // proves that nothing was sent first.
  if (!done) calls.push_back("refused");
  return calls;
}

// LoadCamera goes out ahead of the take even when --fade is written first, while a caption keeps
// its place between the two. A card with --fade becomes one TakeCard whose second argument is
// true. A card together with the camera is refused as a whole.
TEST(RemoteRequests, TheCameraIsLoadedThenSwitchedToWhereverTheWordsStand) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> calls;
  } cases[] = {
      {{"--camera"}, {"LoadCamera()"}},
      {{"--camera", "--cut"}, {"LoadCamera()", "Cut()"}},
      {{"--fade", "--camera"}, {"LoadCamera()", "Fade()"}},
      {{"--camera", "--caption", "Back soon", "--cut"}, {"LoadCamera()", "SetCaption(Back soon)", "Cut()"}},
      {{"--card", "2", "--fade"}, {"TakeCard(2,true)"}},
      {{"--card", "2", "--camera"}, {"refused"}},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& word : c.words) trace += word + " ";
    SCOPED_TRACE(trace);
    EXPECT_EQ(callsFor(c.words), c.calls);
  }
}

// The corner and size are gathered from anywhere on the line into the one SetInset call, and
// without --inset a corner is refused. Both "on" and "yes" give true, but an unknown word such as
// "maybe" is refused rather than read as off.
TEST(RemoteRequests, TheInsetTakesItsCornerAndSizeWhereverTheyStand) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> calls;
  } cases[] = {
      {{"--inset", "on"}, {"SetInset(true,,)"}},
      {{"--inset", "on", "--cut"}, {"SetInset(true,,)", "Cut()"}},
      {{"--size", "large", "--inset", "yes", "--corner", "top-left"}, {"SetInset(true,top-left,large)"}},
      {{"--inset", "off"}, {"SetInset(false,,)"}},
      {{"--inset", "maybe"}, {"refused"}},
      {{"--corner", "top-left"}, {"refused"}},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& word : c.words) trace += word + " ";
    SCOPED_TRACE(trace);
    EXPECT_EQ(callsFor(c.words), c.calls);
  }
}

// Every file of every --open goes in one Open, where the first --open stands, as an absolute
// file address the running instance can find from its own working folder.
TEST(RemoteRequests, OpenSendsEveryFileOnceAsAnAbsoluteAddress) {
  // The expected address is built from the folder the test runs in and fully encoded, so the
  // relative case holds even if that folder's path has spaces in it.
  const QString here = QDir::currentPath();
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> calls;
  } cases[] = {
      {{"--open", "clip.mp4"}, {"Open(" + QUrl::fromLocalFile(here + "/clip.mp4").toString(QUrl::FullyEncoded).toStdString() + ")"}},
      {{"--open", "/tmp/a b.mov", "/tmp/c.png", "--cut"},
       {"Open(file:///tmp/a%20b.mov|file:///tmp/c.png)", "Cut()"}},
      {{"--caption", "Hi", "--open", "/tmp/a.mkv", "--cut", "--open", "/tmp/b.webm"},
       {"SetCaption(Hi)", "Open(file:///tmp/a.mkv|file:///tmp/b.webm)", "Cut()"}},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& word : c.words) trace += word + " ";
    SCOPED_TRACE(trace);
    EXPECT_EQ(callsFor(c.words), c.calls);
  }
  // A missing file is found while parsing, so the parser's message is checked directly; callsFor
  // expects a line that parses to a start.
  EXPECT_EQ(parseCommandLine({"--open"}).problem, "--open needs FILE...");
}

TEST(RemoteRequests, TheUsageListsTheCameraAndTheMirrorSetting) {
  const std::string usage = usageText();
  EXPECT_NE(usage.find("--camera"), std::string::npos);
  EXPECT_NE(usage.find("-mirrorPreview YES|NO"), std::string::npos);
}

}  // namespace
}  // namespace tamberlo::shell
