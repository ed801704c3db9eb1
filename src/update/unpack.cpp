#include "update/unpack.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <set>
#include <system_error>

#include "update/archive_names.h"
#include "update/update_errors.h"

namespace amb {
namespace {

namespace fs = std::filesystem;

// Owners, permissions beyond the mode (set-id, sticky), times, ACLs, flags and extended
// attributes are left out on purpose: none of them means anything in a per-user install.
constexpr int kExtractFlags = ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                              ARCHIVE_EXTRACT_NO_OVERWRITE;

constexpr size_t kReadBlock = 64 * 1024;

struct ReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string error_of(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "the archive library failed without a reason";
}

bool is_inside(const fs::path& path, const fs::path& folder) {
  const std::string p = path.string(), f = folder.string();
  return p == f || (p.starts_with(f) && p.size() > f.size() && p[f.size()] == '/');
}

// Links were checked by their text as they came; a target that passes through another link
// ("up" -> "here/.." with "here" -> ".") is only known once all of them exist.
std::optional<std::string> check_links_on_disk(const fs::path& base) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(base, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    const fs::path target = fs::read_symlink(it->path(), ec);
    const fs::path resolved =
        ec ? fs::path() : fs::weakly_canonical(it->path().parent_path() / target, ec);
    if (ec || !is_inside(resolved, base))
      return std::string(update_error::kLinkLeaves) + it->path().lexically_relative(base).string() +
             " -> " + target.string();
  }
  if (ec) return ec.message();
  return std::nullopt;
}

std::optional<std::string> copy_data(archive* in, archive* out) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  int r;
  while ((r = archive_read_data_block(in, &block, &size, &offset)) == ARCHIVE_OK)
    if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK) return error_of(out);
  if (r != ARCHIVE_EOF) return error_of(in);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> unpack_release(const fs::path& archive_file, const fs::path& into) {
  // libarchive has no "unpack below this folder" setting, and changing the working folder would
  // change it for every thread: names are joined to the folder's canonical path instead. The
  // link guard (SECURE_SYMLINKS) looks at every component of that path, and a canonical one has
  // no link above the folder to trip over. The archive's own names are refused first when they
  // are absolute (SECURE_NOABSOLUTEPATHS is not set since it would refuse the joined names) or
  // hold "..".
  std::error_code ec;
  const fs::path base = fs::canonical(into, ec);
  if (ec) return ec.message();

  std::unique_ptr<archive, ReadFree> in(archive_read_new());
  std::unique_ptr<archive, WriteFree> out(archive_write_disk_new());
  if (!in || !out) return std::string("the archive library could not start");
  // gzip and tar only: other filters may hand the data to an outside program.
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  if (archive_read_open_filename(in.get(), archive_file.c_str(), kReadBlock) != ARCHIVE_OK)
    return error_of(in.get());
  archive_write_disk_set_options(out.get(), kExtractFlags);

  std::set<std::string> files;  // regular files unpacked so far: what a hard link may name
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return error_of(in.get());

    const char* raw_name = archive_entry_pathname(entry);
    if (!raw_name) return std::string(update_error::kUnreadableName);
    auto name = release_entry_name(raw_name);
    if (!name) return name.error();
    const auto type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);

    if (name.value().empty() && type == AE_IFDIR && !hardlink) continue;  // the folder itself
    if (name.value().empty()) return std::string(update_error::kUnsafeEntryKind) + raw_name;
    if (hardlink) {
      auto target = release_entry_name(hardlink);
      if (!target || !files.contains(target.value()))
        return std::string(update_error::kHardLinkLeaves) + name.value() + " -> " + hardlink;
      archive_entry_set_hardlink(entry, (base / target.value()).c_str());
      files.insert(name.value());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !link_stays_inside(name.value(), target))
        return std::string(update_error::kLinkLeaves) + name.value() + " -> " +
               (target ? target : "");
    } else if (type == AE_IFREG) {
      files.insert(name.value());
    } else if (type == AE_IFDIR) {
      // A folder the user cannot enter or change could be neither used nor removed.
      archive_entry_set_perm(entry, archive_entry_perm(entry) | 0700);
    } else {
      return std::string(update_error::kUnsafeEntryKind) + name.value();
    }

    archive_entry_set_pathname(entry, (base / name.value()).c_str());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return error_of(out.get());
    if (archive_entry_size(entry) > 0)
      if (auto error = copy_data(in.get(), out.get())) return error;
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return error_of(out.get());
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) return error_of(out.get());
  return check_links_on_disk(base);
}

}  // namespace amb
