// The rendezvous folder and who may talk to the camera.
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "platform/cmio/client/cmio_client.h"
#include "platform/cmio/wire/rendezvous.h"
#include "platform/cmio/client/stream_client.h"
#include "platform/cmio/wire/unix_socket.h"
#include "tests/cmio/raw_peer.h"
#include "tests/extension/camera_test_support.h"

using namespace tamberlo;
using namespace tamberlo::testing;

namespace {

// Serves as user and as group in the chown below. The last test spells the number out in the log
// text it waits for, so the two must change together.
constexpr uid_t kNobody = 65534;

TEST(RendezvousFolder, IsCreatedPrivate) {
  TempFolder temp;
  const std::string folder = temp.path() + "/camera";
  const auto prepared = cmio::prepareRendezvousFolder(folder);
  ASSERT_TRUE(prepared) << prepared.error().message;
  struct stat st {};
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, getuid());
  EXPECT_TRUE(cmio::prepareRendezvousFolder(folder)) << "an existing private folder is reused";
}

// Each case builds one unsuitable path in a fresh temporary folder, then expects the service side
// and the client side to name the same reason. A failed ASSERT ends the whole test, so later cases
// are then not run.
TEST(RendezvousFolder, IsRefusedWhenNotPrivateOrNotOurs) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    const char* reason;
    bool needsRoot = false;
  };
  // chmod after mkdir gives the exact mode, since mkdir's own mode is cut by the umask.
  const Case cases[] = {
      {"open to everyone", [](const std::string& p) { mkdir(p.c_str(), 0700); chmod(p.c_str(), 0755); }, "not private"},
      {"open to the group", [](const std::string& p) { mkdir(p.c_str(), 0700); chmod(p.c_str(), 0770); }, "not private"},
      {"a symbolic link to a private folder",
       [](const std::string& p) {
         // The target is private itself, so only the link can be the reason for refusal.
         mkdir((p + ".real").c_str(), 0700);
         EXPECT_EQ(symlink((p + ".real").c_str(), p.c_str()), 0);
       },
       "symbolic link"},
      {"a plain file", [](const std::string& p) { close(open(p.c_str(), O_CREAT | O_WRONLY, 0600)); }, "not a folder"},
      {"another user's folder",
       [](const std::string& p) {
         // Made with 0700 so that the owner is the only reason to refuse it.
         mkdir(p.c_str(), 0700);
         EXPECT_EQ(chown(p.c_str(), kNobody, kNobody), 0);
       },
       "another user", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && getuid() != 0) continue;  // only root can give a folder away
    TempFolder temp;
    const std::string folder = temp.path() + "/camera";
    c.make(folder);
    const auto prepared = cmio::prepareRendezvousFolder(folder);
    ASSERT_FALSE(prepared);
    EXPECT_NE(prepared.error().message.find(c.reason), std::string::npos) << prepared.error().message;
    // Clients refuse it too: they would not know whose socket they reach.
    const auto client = cmio::StreamClient::connect(folder);
    ASSERT_FALSE(client);
    EXPECT_NE(client.error().message.find(c.reason), std::string::npos) << client.error().message;
  }
}

TEST(RendezvousFolder, ExtensionRefusesAFolderThatIsNotPrivate) {
  TempFolder temp;
  const std::string folder = temp.path() + "/camera";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  // A umask of 077 would turn the 0755 above into 0700 and make the folder private.
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  ChildProcess extension({binPath("tamberlo-camera-extension")}, {std::string(cmio::kServiceDirEnvironment) + "=" + folder},
                         temp.path() + "/extension.log");
  const auto status = extension.wait(20s);
  ASSERT_TRUE(status) << "the extension served in a folder others can write to";
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  EXPECT_NE(extension.output().find("not private"), std::string::npos) << extension.output();
  struct stat st {};
  EXPECT_NE(stat(cmio::socketPathIn(folder).c_str(), &st), 0) << "a socket was made anyway";
}

TEST(RendezvousFolder, SecondExtensionInTheSameFolderIsRefused) {
  ExtensionProcess first;
  ASSERT_TRUE(first.started()) << first.log();
  TempFolder temp;
  ChildProcess second({binPath("tamberlo-camera-extension")}, {}, temp.path() + "/second.log");
  const auto status = second.wait(20s);
  ASSERT_TRUE(status);
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  EXPECT_NE(second.output().find("already serves"), std::string::npos) << second.output();
  FrameRecorder client;
  auto camera = findCamera();
  ASSERT_TRUE(camera);
  ASSERT_EQ(client.start(*camera), cmio::ServiceStatus::Ok);
  EXPECT_TRUE(client.waitForCount(3)) << "the first extension stopped serving";
}

// systemd socket activation: the extension serves the listening socket it is handed as fd 3.
TEST(RendezvousFolder, ExtensionServesASocketHandedOverBySystemd) {
  TempFolder temp;
  const std::string folder = temp.path() + "/camera";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  auto listened = cmio::listenAt(cmio::socketPathIn(folder));
  ASSERT_TRUE(listened) << listened.error().message;
  UniqueFd listening = std::move(*listened);
  const std::string program = binPath("tamberlo-camera-extension");
  const std::string log = temp.path() + "/extension.log";
  const pid_t child = fork();
  if (child == 0) {
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(out, 1);
    dup2(out, 2);
    if (listening.get() != 3) dup2(listening.get(), 3);
    fcntl(3, F_SETFD, 0);
    setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
    setenv("LISTEN_FDS", "1", 1);
    setenv("TAMBERLO_LOG", "stderr", 1);
    unsetenv(cmio::kServiceDirEnvironment);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  listening.reset();
  setenv(cmio::kServiceDirEnvironment, folder.c_str(), 1);
  cmio::resetApplicationConnection();
  {
    FrameRecorder client(folder);
    std::optional<CameraObjects> camera;
    for (int i = 0; i < 200 && !camera; ++i) {
      camera = findCamera();
      if (!camera) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(camera) << "the extension did not serve the handed-over socket";
    ASSERT_EQ(client.start(*camera), cmio::ServiceStatus::Ok);
    EXPECT_TRUE(client.waitForCount(3));
  }
  cmio::resetApplicationConnection();
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  std::ifstream file(log);
  const std::string output((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(output.find("serving the camera \"Tamberlo\" in " + folder), std::string::npos) << output;
}

TEST(PeerCredentials, OnlyThisUserIsAllowed) {
  struct Case {
    uid_t uid;
    // Nobody is allowed just when the tests themselves run as nobody. The last case is 4294967295,
    // which setresuid and chown read as "leave unchanged" and not as a user.
    bool allowed;
  } cases[] = {{getuid(), true}, {getuid() + 1, false}, {kNobody, getuid() == kNobody}, {static_cast<uid_t>(-1), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uid);
    EXPECT_EQ(cmio::peerIsAllowed({1234, c.uid}, getuid()), c.allowed);
  }
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd a(pair[0]), b(pair[1]);
  // Both ends were made by this process, so the peer it finds is itself.
  const auto peer = cmio::readPeerCredentials(a.get());
  ASSERT_TRUE(peer) << peer.error().message;
  EXPECT_EQ(peer->uid, getuid());
  EXPECT_EQ(peer->pid, getpid());
}

// A process whose effective user is another one, yet can reach the socket, is turned away.
TEST(PeerCredentials, ExtensionRefusesAnotherUser) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ExtensionProcess extension;
  ASSERT_TRUE(extension.started()) << extension.log();
  const std::string socket = cmio::socketPathIn(extension.folder());
  // Taken before the child connects, so that the search below skips older log text.
  const size_t mark = extension.logSize();
  const pid_t child = fork();
  if (child == 0) {
    // Effective user nobody (what SO_PEERCRED reports) while the file-system user stays root,
    // so only the credential check, not the folder's mode, can stop it.
    if (setresuid(static_cast<uid_t>(-1), kNobody, static_cast<uid_t>(-1)) != 0) _exit(3);
    // Must come after the change of effective user, which moves the file-system user along with
    // it. Root is still the real and the saved user, so the call is permitted.
    setfsuid(0);
    RawPeer peer(socket);
    if (!peer.connected()) _exit(4);
    peer.send(cmio::wire::encode(cmio::wire::Type::Hello, 1,
                                 cmio::wire::Hello{static_cast<uint32_t>(cmio::wire::Role::Application), 0}));
    // The exit code carries the verdict to the parent: 0 for closed by the service, 1 for still
    // open after ten seconds, 3 for no change of user, 4 for no connection.
    _exit(peer.waitForClose(10s) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's connection was not closed (exit " << WEXITSTATUS(status) << ")";
  EXPECT_TRUE(extension.waitForLog("refusing a connection from uid 65534", 10s, mark)) << extension.log();
}

}  // namespace
