// The folders of app/ are layers: the renderer at the bottom, the subsystems over it, the model
// above them and the window on top. A folder that includes one which includes it back (directly
// or through others) makes the layers a knot that a reader cannot follow, so it fails here with
// one include line of each direction.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Include {
  std::string file;  // relative to app/
  std::string header;
};

// folder -> folder it includes -> the first include line that does it
using Graph = std::map<std::string, std::map<std::string, Include>>;

Graph readIncludes(const fs::path& app) {
  Graph graph;
  const std::regex include(R"re(^\s*#\s*include\s+"app/([a-z_]+)/([^"]+)")re");
  for (const auto& entry : fs::recursive_directory_iterator(app)) {
    if (!entry.is_regular_file()) continue;
    const auto ext = entry.path().extension();
    if (ext != ".h" && ext != ".cpp") continue;
    const fs::path relative = fs::relative(entry.path(), app);
    if (relative.begin() == relative.end() || std::next(relative.begin()) == relative.end()) continue;
    const std::string folder = relative.begin()->string();
    std::ifstream in(entry.path());
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
      if (!std::regex_search(line, m, include) || m[1] == folder) continue;
      graph[folder].try_emplace(m[1], Include{relative.string(), "app/" + m[1].str() + "/" + m[2].str()});
    }
  }
  return graph;
}

// The chain of folders from `from` to `to`, empty when there is none.
std::vector<std::string> path(const Graph& graph, const std::string& from, const std::string& to) {
  std::map<std::string, std::string> cameFrom{{from, ""}};
  std::vector<std::string> pending{from};
  while (!pending.empty()) {
    const std::string at = pending.back();
    pending.pop_back();
    const auto it = graph.find(at);
    if (it == graph.end()) continue;
    for (const auto& [next, _] : it->second) {
      if (cameFrom.count(next)) continue;
      cameFrom[next] = at;
      if (next == to) {
        std::vector<std::string> chain{to};
        for (std::string step = at; !step.empty(); step = cameFrom[step]) chain.insert(chain.begin(), step);
        return chain;
      }
      pending.push_back(next);
    }
  }
  return {};
}

std::string describe(const Graph& graph, const std::vector<std::string>& chain) {
  std::string text;
  for (size_t i = 0; i + 1 < chain.size(); ++i) {
    const Include& inc = graph.at(chain[i]).at(chain[i + 1]);
    text += "  " + chain[i] + " -> " + chain[i + 1] + " (" + inc.file + " includes " + inc.header + ")\n";
  }
  return text;
}

TEST(FolderLayers, NoFolderOfTheApplicationIncludesOneThatIncludesItBack) {
  const fs::path app = fs::path(TAMBERLO_SOURCE_DIR) / "app";
  const Graph graph = readIncludes(app);
  ASSERT_FALSE(graph.empty()) << "read no include lines under " << app;
  std::set<std::pair<std::string, std::string>> reported;
  for (const auto& [folder, targets] : graph) {
    for (const auto& [target, _] : targets) {
      const auto back = path(graph, target, folder);
      if (back.empty() || reported.count({std::min(folder, target), std::max(folder, target)})) continue;
      reported.insert({std::min(folder, target), std::max(folder, target)});
      ADD_FAILURE() << folder << " and " << target << " include each other:\n"
                    << describe(graph, {folder, target}) << describe(graph, back);
    }
  }
}

// The check itself: a knot made on purpose is found.
TEST(FolderLayers, AKnotIsFound) {
  const fs::path root = fs::temp_directory_path() / ("folder_layers_test-" + std::to_string(::getpid()));
  fs::create_directories(root / "a");
  fs::create_directories(root / "b");
  fs::create_directories(root / "c");
  std::ofstream(root / "a" / "x.h") << "#include \"app/b/y.h\"\n";
  std::ofstream(root / "b" / "y.cpp") << "#include \"app/c/z.h\"\n";
  std::ofstream(root / "c" / "z.cpp") << "  #include \"app/a/x.h\"\n";
  const Graph graph = readIncludes(root);
  EXPECT_EQ(path(graph, "b", "a"), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(path(graph, "a", "c"), (std::vector<std::string>{"a", "b", "c"}));
  std::ofstream(root / "c" / "z.cpp", std::ios::trunc) << "// #include \"app/a/x.h\" once\n";
  EXPECT_TRUE(path(readIncludes(root), "b", "a").empty());
  fs::remove_all(root);
}

}  // namespace
