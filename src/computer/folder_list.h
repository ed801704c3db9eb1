// The workspace folder list: the project folders the user chose, newest first, kept in
// computer-folders.json in the program's data folder. Every operation reads the file afresh;
// changes are serialised here so that two quick additions never lose one.
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/ui_language.h"

namespace amb {

inline constexpr std::size_t kMaxFolders = 30;
inline constexpr std::string_view kFolderListFile = "computer-folders.json";

// The file's bytes for `folders`: a two-space indented object with the single key "folders",
// no line break at the end, "[]" for an empty list.
std::string folder_list_text(const std::vector<std::string>& folders);

// The entries of a file's content. Anything off (not UTF-8, not JSON, no "folders" array,
// "folders" given twice, an entry that is not a text) yields nullopt.
std::optional<std::vector<std::string>> parse_folder_list(std::string_view content);

// `folder` moved (or added) to the front, at most kMaxFolders kept.
std::vector<std::string> with_folder_first(std::vector<std::string> folders,
                                           const std::string& folder);

// The display path of `path`: canonical (links followed) when it exists, else as given. A path
// without a parent ("/") or with fewer than two components is a whole drive: the error is the
// whole-drive message in `language`; a path that is not UTF-8 text is refused with its message.
Result<std::string> display_path(const std::filesystem::path& path, UiLanguage language);

class FolderList {
 public:
  explicit FolderList(std::filesystem::path file) : file_(std::move(file)) {}

  // The entries in file order; empty when the file is missing or unusable.
  std::vector<std::string> read() const;
  bool contains(std::string_view folder) const;

  // Accept a folder: resolve it, refuse a whole drive, put it first. Answers its display path.
  Result<std::string> add(const std::filesystem::path& path, UiLanguage language);
  // Removes every entry equal to `folder`; writes the list back also when none was.
  void remove(std::string_view folder);

  const std::filesystem::path& file() const { return file_; }

 private:
  struct Loaded {
    std::vector<std::string> folders;
    bool damaged = false;  // the file exists but could not be used
  };
  Loaded load() const;
  // Replaces the file. A damaged one is kept beside it first, as "<name>.bad", so a hand-edited
  // list that lost a comma is not simply gone. Failures are not reported: the list is advisory.
  void store(const Loaded& before, const std::vector<std::string>& folders);

  std::filesystem::path file_;
  std::mutex change_mutex_;  // one read-change-write at a time
};

}  // namespace amb
