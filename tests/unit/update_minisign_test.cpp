// Verification against real keys and signatures made by Debian's minisign at test time.
#include <gtest/gtest.h>

#include "update/minisign.h"
#include "update/update_errors.h"
#include "update_test_files.h"

namespace amb {
namespace {

using test::base64;
using test::read_text;
using test::write_text;

class UpdateMinisign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_GE(sodium_init(), 0);
    dir_ = new test::TempDir;
    key_ = new test::MinisignKey(test::make_minisign_key(dir_->path(), "ours"));
    other_ = new test::MinisignKey(test::make_minisign_key(dir_->path(), "other"));
    // Bigger than one read so the hash really is fed in pieces.
    std::string release(300000, '\0');
    for (size_t i = 0; i < release.size(); ++i) release[i] = static_cast<char>(i * 7919 % 251);
    write_text(*dir_ / "release.tar.gz", release);
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_;
    delete dir_;
  }

  static std::filesystem::path release() { return *dir_ / "release.tar.gz"; }

  static FileDigest digest_of(const std::string& bytes, size_t piece = 4096) {
    FileHasher hasher;
    for (size_t at = 0; at < bytes.size(); at += piece) {
      const size_t n = std::min(piece, bytes.size() - at);
      hasher.update({reinterpret_cast<const std::uint8_t*>(bytes.data() + at), n});
    }
    return hasher.finish();
  }

  // The verdict on `signature_text` for the file's `bytes` under `key`: "ok" or the error.
  static std::string verdict(const test::MinisignKey& key, const std::string& signature_text,
                             const std::string& bytes) {
    auto pub = decode_public_key(key.config_text());
    if (!pub) return "key: " + pub.error();
    auto sig = decode_signature(signature_text);
    if (!sig) return sig.error();
    auto error = verify_signature(pub.value(), sig.value(), digest_of(bytes));
    return error ? *error : "ok";
  }

  // The signature file of `signature_text`, with its lines changed by `edit`, Base64 again.
  template <typename Edit>
  static std::string edited(const std::string& signature_text, Edit edit) {
    std::vector<unsigned char> raw(signature_text.size());
    size_t n = 0;
    sodium_base642bin(raw.data(), raw.size(), signature_text.data(), signature_text.size(),
                      nullptr, &n, nullptr, sodium_base64_VARIANT_ORIGINAL);
    std::string file(raw.begin(), raw.begin() + static_cast<long>(n));
    std::vector<std::string> lines;
    std::istringstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    edit(lines);
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return base64(out);
  }

  static inline test::TempDir* dir_ = nullptr;
  static inline test::MinisignKey* key_ = nullptr;
  static inline test::MinisignKey* other_ = nullptr;
};

TEST_F(UpdateMinisign, AcceptsAPrehashedSignatureOfOurKey) {
  const std::string bytes = read_text(release());
  EXPECT_EQ(verdict(*key_, test::minisign_sign(*key_, release()), bytes), "ok");
  // However the download was cut into pieces, the digest is the same.
  EXPECT_EQ(digest_of(bytes, 1), digest_of(bytes, bytes.size()));
}

TEST_F(UpdateMinisign, RefusesWhatWasNotSignedByOurKeyOverThisFile) {
  const std::string bytes = read_text(release());
  const std::string good = test::minisign_sign(*key_, release());
  std::string tampered = bytes;
  tampered[bytes.size() / 2] ^= 0x01;

  EXPECT_EQ(verdict(*key_, test::minisign_sign(*key_, release(), "-l"), bytes),
            update_error::kLegacySignature);
  EXPECT_EQ(verdict(*key_, test::minisign_sign(*other_, release()), bytes), update_error::kOtherKey);
  EXPECT_EQ(verdict(*key_, good, tampered), update_error::kSignatureMismatch);
  EXPECT_EQ(verdict(*key_, good, bytes + "x"), update_error::kSignatureMismatch);

  // Another key's signature relabelled with our key id: the id alone proves nothing.
  const std::string relabelled = edited(test::minisign_sign(*other_, release()), [&](auto& lines) {
    const std::string ours = read_text(key_->public_file);
    const std::string our_key_line = ours.substr(ours.find('\n') + 1, 56);
    std::vector<unsigned char> key_raw(42), sig_raw(74);
    size_t n = 0;
    sodium_base642bin(key_raw.data(), 42, our_key_line.data(), our_key_line.size(), nullptr, &n,
                      nullptr, sodium_base64_VARIANT_ORIGINAL);
    sodium_base642bin(sig_raw.data(), 74, lines[1].data(), lines[1].size(), nullptr, &n, nullptr,
                      sodium_base64_VARIANT_ORIGINAL);
    std::copy(key_raw.begin() + 2, key_raw.begin() + 10, sig_raw.begin() + 2);
    lines[1] = base64(std::string(sig_raw.begin(), sig_raw.end()));
  });
  EXPECT_EQ(verdict(*key_, relabelled, bytes), update_error::kSignatureMismatch);
}

TEST_F(UpdateMinisign, RefusesATamperedTrustedComment) {
  const std::string bytes = read_text(release());
  const std::string good = test::minisign_sign(*key_, release(), "", "ambrisa 0.6.0");
  const std::string changed = edited(good, [](auto& lines) { lines[2] = "trusted comment: ambrisa 9.9.9"; });
  EXPECT_EQ(verdict(*key_, changed, bytes), update_error::kCommentMismatch);
  // The untrusted comment is what its name says: changing it changes nothing.
  const std::string untrusted = edited(good, [](auto& lines) { lines[0] = "untrusted comment: anything"; });
  EXPECT_EQ(verdict(*key_, untrusted, bytes), "ok");
}

TEST_F(UpdateMinisign, RefusesMalformedSignaturesCleanly) {
  const std::string good = test::minisign_sign(*key_, release());
  const std::string file = [&] {
    std::vector<unsigned char> raw(good.size());
    size_t n = 0;
    sodium_base642bin(raw.data(), raw.size(), good.data(), good.size(), nullptr, &n, nullptr,
                      sodium_base64_VARIANT_ORIGINAL);
    return std::string(raw.begin(), raw.begin() + static_cast<long>(n));
  }();
  const std::string cases[] = {
      "",
      "not base64 at all!",
      good.substr(0, good.size() - 1),       // Base64 cut inside a group
      good + "A",                            // a stray character after the padding
      base64(file.substr(0, file.size() / 2)),  // a truncated file
      base64(file.substr(0, file.rfind('\n', file.size() - 2) + 1)),  // no global signature
      edited(good, [](auto& lines) { lines[1] = lines[1].substr(0, 40); }),
      edited(good, [](auto& lines) { lines[3] = "!!!!"; }),
      edited(good, [](auto& lines) { lines[2] = "comment: no prefix"; }),
      edited(good, [](auto& lines) { lines.push_back("one line too many"); }),
      base64("untrusted comment: x\n" + base64("XX" + std::string(72, 'k')) + "\ntrusted comment: y\n" +
             base64(std::string(64, 'g')) + "\n"),  // an unknown algorithm
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    auto sig = decode_signature(text);
    ASSERT_FALSE(sig);
    EXPECT_EQ(sig.error(), update_error::kBadSignature);
  }
}

TEST_F(UpdateMinisign, ReadsThePublicKeyOnlyInTheConfiguredForm) {
  const std::string file = read_text(key_->public_file);
  auto decoded = decode_public_key(key_->config_text());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(key_->config_text().size(), 152u);

  const std::string cases[] = {
      "",
      file,                                              // the file itself, not its Base64
      base64(file.substr(file.find('\n') + 1)),          // the key line without its comment
      base64(file.substr(0, file.size() - 10) + "\n"),  // a truncated key
      base64("untrusted comment: x\n" + base64("ED" + std::string(40, 'k')) + "\n"),
      key_->config_text().substr(0, 151),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(decode_public_key(text));
  }
}

}  // namespace
}  // namespace amb
