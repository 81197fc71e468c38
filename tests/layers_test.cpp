// The folders of src/ as layers: every #include "..." in src/ may name its own folder or one
// listed above it in CONTRIBUTING.md's "Layout" list, never one below it. The list is read from
// that document itself, and the build's folder list (CMakeLists.txt, lower layers first) must give
// the same order, so the documented layers and the enforced ones cannot drift apart.
// Each folder also has one namespace of its own, so a name says which folder holds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;

const fs::path kRoot = VORPAK_SOURCE_ROOT;

// The src/ folders of CONTRIBUTING.md's "Layout" section, in the order listed: the lines that
// begin with "- `src/NAME`".
std::vector<std::string> documentedLayers() {
  std::istringstream readme(fixtures::readText(kRoot / "CONTRIBUTING.md"));
  std::vector<std::string> layers;
  bool inLayout = false;
  const std::regex entry(R"re(^- `src/([A-Za-z0-9_]+)`)re");
  for (std::string line; std::getline(readme, line);) {
    if (line.starts_with("## ")) inLayout = line == "## Layout";
    std::smatch m;
    if (inLayout && std::regex_search(line, m, entry)) layers.push_back(m[1]);
  }
  return layers;
}

// The folders of `set(vorpak_folders ...)` in CMakeLists.txt, in order.
std::vector<std::string> buildLayers() {
  const std::string text = fixtures::readText(kRoot / "CMakeLists.txt");
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(R"re(set\(vorpak_folders([^)]*)\))re"))) return {};
  std::istringstream names(m[1].str());
  std::vector<std::string> layers;
  // A folder's own subfolders (pack/maxrects) share its layer.
  for (std::string name; names >> name;)
    if (name.find('/') == std::string::npos) layers.push_back(name);
  return layers;
}

struct Include {
  std::string file;  // relative to the project root
  int line = 0;
  std::string target;  // as written between the quotes
};

// Every quoted include of every file below src/.
std::vector<Include> sourceIncludes() {
  std::vector<Include> out;
  const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
  for (const auto& entry : fs::recursive_directory_iterator(kRoot / "src")) {
    if (!entry.is_regular_file()) continue;
    std::istringstream text(fixtures::readText(entry.path()));
    int number = 0;
    for (std::string line; std::getline(text, line);) {
      ++number;
      std::smatch m;
      if (std::regex_search(line, m, include))
        out.push_back({fs::relative(entry.path(), kRoot).generic_string(), number, m[1]});
    }
  }
  std::sort(out.begin(), out.end(), [](const Include& a, const Include& b) {
    return std::tie(a.file, a.line) < std::tie(b.file, b.line);
  });
  return out;
}

// "src/pack/maxrects/bin.h" is in folder "pack"; "pack/layout.h" names folder "pack"; a name
// without a folder ("bin.h") is the including file's own folder.
std::string firstComponent(const std::string& path) { return path.substr(0, path.find('/')); }

TEST(Layers, LayoutListsEverySourceFolderInTheBuildsOrder) {
  const std::vector<std::string> layers = documentedLayers();
  ASSERT_GE(layers.size(), 5u) << "CONTRIBUTING.md's Layout section lists no src/ folders";
  EXPECT_EQ(layers, buildLayers()) << "CONTRIBUTING.md's Layout and CMakeLists.txt's vorpak_folders disagree";
  std::set<std::string> folders;
  for (const auto& entry : fs::directory_iterator(kRoot / "src"))
    if (entry.is_directory()) folders.insert(entry.path().filename().string());
  EXPECT_EQ(folders, std::set<std::string>(layers.begin(), layers.end()))
      << "every folder of src/ must have its place in CONTRIBUTING.md's Layout list, and only those";
}

TEST(Layers, NoFolderIncludesOneListedBelowIt) {
  const std::vector<std::string> layers = documentedLayers();
  const auto rank = [&](const std::string& folder) {
    return static_cast<int>(std::find(layers.begin(), layers.end(), folder) - layers.begin());
  };
  const std::vector<Include> includes = sourceIncludes();
  ASSERT_GT(includes.size(), 100u) << "the scan found too few includes to be reading src/";
  std::string violations;
  for (const Include& include : includes) {
    const std::string from = firstComponent(include.file.substr(4));  // past "src/"
    const std::string to =
        include.target.find('/') == std::string::npos ? from : firstComponent(include.target);
    if (rank(to) == static_cast<int>(layers.size()))
      violations += include.file + ":" + std::to_string(include.line) + ": includes \"" + include.target +
                    "\" from `" + to + "', which is no folder of CONTRIBUTING.md's Layout list\n";
    else if (rank(to) > rank(from))
      violations += include.file + ":" + std::to_string(include.line) + ": " + from + "/ includes \"" +
                    include.target + "\", but " + to + "/ is listed below " + from + "/\n";
  }
  EXPECT_EQ(violations, "");
}

// The one namespace a file of src/ may open: `vorpak` for the shared lower layers, otherwise
// the folder's own path ("pack/maxrects" opens pack::maxrects).
std::string folderNamespace(const std::string& folder) {
  static const std::set<std::string> shared = {"platform", "options", "image", "sheet"};
  if (shared.contains(folder)) return "vorpak";
  return std::regex_replace(folder, std::regex("/"), "::");
}

// The text with every // comment blanked, so prose about a namespace is not taken for code.
std::string withoutLineComments(const std::string& text) {
  return std::regex_replace(text, std::regex(R"re(//[^\n]*)re"), "");
}

TEST(Layers, EveryFolderOpensOnlyItsOwnNamespace) {
  // A named namespace opened with a body; a block that only declares another folder's types
  // ahead (`namespace formats { struct Format; }`) names them and opens nothing.
  const std::regex opening(R"re(\bnamespace\s+([A-Za-z_][A-Za-z0-9_:]*)\s*\{)re");
  const std::regex forwardOnly(R"re(^\s*(?:(?:struct|class)\s+\w+\s*;\s*)+\})re");
  std::string violations;
  int openings = 0;
  for (const auto& entry : fs::recursive_directory_iterator(kRoot / "src")) {
    if (!entry.is_regular_file()) continue;
    const fs::path relative = fs::relative(entry.path(), kRoot / "src");
    const std::string expected = folderNamespace(relative.parent_path().generic_string());
    const std::string text = withoutLineComments(fixtures::readText(entry.path()));
    for (auto it = std::sregex_iterator(text.begin(), text.end(), opening); it != std::sregex_iterator();
         ++it) {
      const std::string body = text.substr(static_cast<size_t>(it->position() + it->length()));
      if (std::regex_search(body, forwardOnly, std::regex_constants::match_continuous)) continue;
      ++openings;
      if ((*it)[1] != expected)
        violations += "src/" + relative.generic_string() + ": opens namespace " + (*it)[1].str() + ", but " +
                      relative.parent_path().generic_string() + "/ has namespace " + expected + "\n";
    }
  }
  ASSERT_GT(openings, 50) << "the scan found too few namespaces to be reading src/";
  EXPECT_EQ(violations, "");
}

}  // namespace
