// A private install root for an end-to-end test: a temporary folder whose
// "Orrenhall/Zelphar 2" holds copies of the product's scripts, except those
// the test writes itself. The whole folder goes away with the object.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace e2e {

class ScratchInstallRoot {
 public:
  // Copies every *.lua file of the product folder whose name is not in
  // replaced (file names such as "zelphar_2_graph.lua").
  ScratchInstallRoot(const std::string& productFolder, const std::set<std::string>& replaced) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "kvf_e2e_root_XXXXXX").string();
    if (!mkdtemp(&pattern[0])) {
      ADD_FAILURE() << "no temporary folder: " << pattern;
      return;
    }
    root_ = pattern;
    folder_ = root_ + "/Orrenhall/Zelphar 2";
    std::error_code error;
    fs::create_directories(folder_, error);
    EXPECT_FALSE(error) << folder_ << ": " << error.message();
    for (const fs::directory_entry& entry : fs::directory_iterator(productFolder, error)) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_regular_file() || entry.path().extension() != ".lua" || replaced.count(name))
        continue;
      fs::copy_file(entry.path(), folder_ + "/" + name, error);
      EXPECT_FALSE(error) << name << ": " << error.message();
    }
    EXPECT_FALSE(error) << productFolder << ": " << error.message();
  }
  ~ScratchInstallRoot() {
    std::error_code error;
    if (!root_.empty()) std::filesystem::remove_all(root_, error);
  }
  ScratchInstallRoot(const ScratchInstallRoot&) = delete;
  ScratchInstallRoot& operator=(const ScratchInstallRoot&) = delete;

  // What PROGRAMFILES names.
  const std::string& root() const { return root_; }
  // The product folder inside it.
  const std::string& folder() const { return folder_; }
  // Writes a file of the product folder.
  void write(const std::string& fileName, const std::string& text) const {
    std::ofstream out(folder_ + "/" + fileName, std::ios::binary);
    out << text;
    EXPECT_TRUE(out.good()) << fileName;
  }
  bool has(const std::string& fileName) const {
    return std::filesystem::exists(folder_ + "/" + fileName);
  }

 private:
  std::string root_, folder_;
};

}  // namespace e2e
