/*
 * Keeps a list of folders in a JSON file, the latest added first, and reads it again for every
 * question. add checks the path, then under the mutex loads the list, moves the folder to the
 * front and stores it; remove erases under the same mutex. Parsing stops at the first thing out of
 * shape, load reports that as damaged, and store then moves the old file aside before it writes.
 */
#include "computer/folder_list.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "computer/computer_texts.h"
#include "core/utf8.h"
#include "platform/files.h"

namespace amb {
namespace {

using nlohmann::json;

// Reads the list in one pass that also sees what a parse into a document hides: a top-level
// key given twice. Anything but an object whose "folders" is an array of texts stops the pass.
class FolderListReader final : public nlohmann::json_sax<json> {
 public:
  // Filled while parsing runs, so it counts only when the whole pass succeeded and `found` is set.
  std::vector<std::string> folders;
  bool found = false;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool string(string_t& text) override {
    // Depth 2 with both flags set means directly inside the "folders" array; texts elsewhere are
    // checked by value() and dropped.
    if (in_folders() && depth_ == 2) {
      folders.push_back(std::move(text));
      return true;
    }
    return value();
  }
  bool start_object(std::size_t) override {
    if (depth_ == 0 && started_) return false;
    if (!enter()) return false;
    started_ = true;
    return true;
  }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return false;  // the document must be an object
    if (depth_ == 1 && key_is_folders_) folders_array_ = true;
    return enter();
  }
  bool end_array() override { return leave(); }
  bool key(string_t& name) override {
    // Only keys of the top object matter: in {"x": {"folders": 1}} the inner key is passed over.
    if (depth_ != 1) return true;
    key_is_folders_ = name == "folders";
    if (key_is_folders_) {
      if (found) return false;  // given twice
      found = true;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool in_folders() const { return folders_array_ && key_is_folders_; }
  // A scalar: fine anywhere but as the document, as the value of "folders" or inside it.
  bool value() {
    if (depth_ == 0) return false;
    if (depth_ == 1 && key_is_folders_) return false;  // "folders" is not an array
    if (depth_ == 2 && in_folders()) return false;     // an entry that is not a text
    return true;
  }
  bool enter() {
    // start_array sets folders_array_ before it calls this, so an unset flag here means that an
    // object is opening.
    if (depth_ == 1 && key_is_folders_ && !folders_array_) return false;  // an object
    if (depth_ == 2 && in_folders()) return false;  // an entry that is an object or array
    ++depth_;
    return true;
  }
  bool leave() {
    // Back at depth 1 with both flags set, it is the "folders" array that has closed. Clearing
    // them lets later keys hold any value: in {"folders": ["/a"], "n": [1]} the 1 is accepted.
    if (--depth_ == 1 && in_folders()) folders_array_ = false, key_is_folders_ = false;
    return true;
  }

  // Open objects and arrays: 0 outside the document, 1 in the top object, 2 in a value nested
  // directly in it.
  int depth_ = 0;
  bool started_ = false;
  bool key_is_folders_ = false;
  bool folders_array_ = false;
};

// The root counts as a part: "/" gives 1 and "/home" gives 2. A trailing slash adds an empty part,
// which is not counted.
std::size_t component_count(const std::filesystem::path& path) {
  std::size_t count = 0;
  for (const auto& part : path)
    if (!part.empty()) ++count;
  return count;
}

bool has_parent(const std::filesystem::path& path) {
  return !path.empty() && path != path.root_path();
}

}  // namespace

std::string folder_list_text(const std::vector<std::string>& folders) {
  json document = json::object();
  document["folders"] = folders;
  // Bytes that are not UTF-8 become U+FFFD here, where the default handler would throw.
  return document.dump(2, ' ', false, json::error_handler_t::replace);
}

std::optional<std::vector<std::string>> parse_folder_list(std::string_view content) {
  if (!is_valid_utf8(content)) return std::nullopt;
  FolderListReader reader;
  // A well-formed object without "folders", such as {}, passes the parse, so `found` is checked
  // too.
  if (!json::sax_parse(content, &reader) || !reader.found) return std::nullopt;
  return std::move(reader.folders);
}

std::vector<std::string> with_folder_first(std::vector<std::string> folders,
                                           const std::string& folder) {
  // Adding "c" to [a, b, c] gives [c, a, b]. Past the limit, entries fall off the end, the ones
  // added longest ago.
  std::erase(folders, folder);
  folders.insert(folders.begin(), folder);
  if (folders.size() > kMaxFolders) folders.resize(kMaxFolders);
  return folders;
}

Result<std::string> display_path(const std::filesystem::path& path, UiLanguage language) {
  std::error_code ec;
  // Resolving links and ".." gives different spellings of one folder the same entry.
  std::filesystem::path resolved = std::filesystem::canonical(path, ec);
  if (ec) resolved = path;  // a path that does not resolve is taken as given
  if (!has_parent(resolved) || component_count(resolved) < 2)
    return Result<std::string>::fail(computer_text::kWholeDrive.in(language));
  // A replaced byte would make the entry name another folder, or none.
  if (!is_valid_utf8(resolved.native()))
    return Result<std::string>::fail(computer_text::kFolderNameNotText.in(language));
  return Result<std::string>::ok(resolved.native());
}

FolderList::Loaded FolderList::load() const {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(file_, ec))) return {};
  const std::optional<std::string> content = read_file(file_);
  std::optional<std::vector<std::string>> folders =
      content ? parse_folder_list(*content) : std::nullopt;
  if (!folders) return {{}, true};
  return {std::move(*folders), false};
}

std::vector<std::string> FolderList::read() const { return load().folders; }

// Compares byte for byte, so `folder` must be in the form that add returned.
bool FolderList::contains(std::string_view folder) const {
  const std::vector<std::string> folders = read();
  return std::find(folders.begin(), folders.end(), folder) != folders.end();
}

void FolderList::store(const Loaded& before, const std::vector<std::string>& folders) {
  // The move comes before the write because the new list takes over the same file name.
  if (before.damaged) {
    const std::filesystem::path kept = file_.string() + ".bad";
    std::rename(file_.c_str(), kept.c_str());
  }
  write_file_atomically(file_, folder_list_text(folders));
}

Result<std::string> FolderList::add(const std::filesystem::path& path, UiLanguage language) {
  // Checked before the lock is taken: a refused path leaves the file untouched.
  Result<std::string> folder = display_path(path, language);
  if (!folder) return folder;
  // Spans load and store, so that a concurrent add or remove is not overwritten with an older
  // list.
  std::lock_guard lock(change_mutex_);
  const Loaded before = load();
  store(before, with_folder_first(before.folders, folder.value()));
  return folder;
}

void FolderList::remove(std::string_view folder) {
  std::lock_guard lock(change_mutex_);
  const Loaded before = load();
  std::vector<std::string> folders = before.folders;
  std::erase(folders, folder);
  // The file is written even when `folder` was not listed.
  store(before, folders);
}

}  // namespace amb
