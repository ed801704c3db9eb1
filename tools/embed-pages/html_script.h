// Reads and rewrites the one script tag of a built page.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace embed {

struct ScriptTag {
  std::string file_name;   // the src value, e.g. "start.js"
  std::size_t src_end = 0; // offset just past the closing quote of the src value
};

// The page's single `<script src="NAME.js"></script>`. Throws std::runtime_error naming the
// problem when the page has no script, several, inline code, or attributes other than src:
// the content-security policy only admits the one script whose hash it names.
ScriptTag find_page_script(std::string_view html);

// Throws when a <style> element lacks the nonce placeholder: with a nonce in the policy the
// browser ignores 'unsafe-inline', so such a style would be silently dropped.
void check_style_nonces(std::string_view html, std::string_view placeholder);

// The page with ` integrity="sha256-HASH"` after the script's src attribute.
std::string add_integrity(std::string_view html, const ScriptTag& tag, std::string_view hash_b64);

}  // namespace embed
