/*
 * Keeps one 32-byte key per key file and uses it to turn a token into storable text and back.
 * LoadTokenKey resolves the path, looks in a process-wide map under a mutex and, on a miss,
 * creates the file if needed and reads it. SealToken lays out nonce, ciphertext and tag and
 * encodes them; OpenToken takes the same layout apart. Both depend on the same prefix, sizes and
 * associated data, so changing one of these makes values already stored unreadable. Loading and
 * sealing report errors with a text, while opening answers just with nothing.
 */
#include "internal/storage/db_sqlite/token_seal.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

namespace db_sqlite {
namespace {

// The base64 alphabet has no colon, so the prefix cannot be mistaken for part of the payload.
constexpr std::string_view kSealedPrefix = "enc1:";
// AES-GCM's standard nonce and tag sizes.
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
// Binds a sealed value to what it is, so it cannot be passed off as another secret of the program.
constexpr std::string_view kAssociatedData = "ulvo service token";
// Owner read and write only.
constexpr mode_t kKeyFileMode = 0600;

// Deleter for the cipher context, so that each return path of sealing and opening frees it.
struct CipherCtx {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtx>;

// Four characters stand for each three bytes or part of them: 28 bytes give 4 * (30 / 3) = 40
// characters.
std::string Base64Encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  // EVP_EncodeBlock also writes a closing NUL that its return value leaves out. It lands on the
  // string's own terminator, so the buffer needs no extra byte.
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  // Padded base64 comes in groups of four, so another length cannot be a value written by
  // Base64Encode.
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::string out(3 * (text.size() / 4), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  std::size_t len = static_cast<std::size_t>(n);
  // For 28 sealed bytes the text has 40 characters ending in "==": the decoder reports 30, and
  // taking off 2 gives back 28. Left in, the padding bytes would shift the tag, which is found by
  // counting from the end.
  if (text.ends_with("==")) {
    len -= 2;
  } else if (text.ends_with('=')) {
    len -= 1;
  }
  out.resize(len);
  return out;
}

// Fills `key` with the file's bytes. An out parameter rather than a returned Result: GCC 12
// at -O3 misreads the move of a short text into the returned value as an access out of bounds.
base::Status ReadKeyFile(const std::filesystem::path& file, std::string& key) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return base::Fail("token key: cannot read " + file.string());
  // Reads to the end instead of stopping at 32 bytes, so a longer file is noticed: a key followed
  // by a newline has 33 bytes and is refused.
  key.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (key.size() != kTokenKeyBytes) {
    return base::Fail("token key: " + file.string() + " does not hold " + std::to_string(kTokenKeyBytes) + " bytes");
  }
  return {};
}

std::string ErrnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

// Writes a fresh key beside the file and links it into place, so a reader never sees a half
// written key and of two processes creating it at once the first wins.
base::Status CreateKeyFile(const std::filesystem::path& file) {
  std::error_code ec;
  // The error code keeps this call from throwing. A folder that could not be made shows up as the
  // failure of open below.
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  std::string key(kTokenKeyBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) != 1) {
    return base::Fail("token key: no random bytes");
  }
  // Eight random bytes become 16 hex digits, two per byte: 0x3f adds '3' and then 'f'. With the
  // process id they keep the temporary names of concurrent creators apart.
  unsigned char suffix[8];
  if (RAND_bytes(suffix, sizeof suffix) != 1) return base::Fail("token key: no random bytes");
  std::string tag;
  for (unsigned char b : suffix) {
    constexpr char kHex[] = "0123456789abcdef";
    tag += kHex[b >> 4];
    tag += kHex[b & 0xF];
  }
  // The temporary file stays in the key's own folder because a hard link cannot cross file
  // systems.
  std::filesystem::path tmp = file;
  tmp += ".tmp-" + std::to_string(::getpid()) + "-" + tag;
  // O_EXCL makes open fail on an existing name instead of writing into that file; O_CLOEXEC keeps
  // the descriptor out of programs started by exec.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kKeyFileMode);
  if (fd < 0) return base::Fail("token key: cannot create " + file.string() + ": " + ErrnoText(errno));
  // The mode given to open is cut by the umask; owner-only is what it must be.
  bool ok = ::fchmod(fd, kKeyFileMode) == 0 && ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
            ::fsync(fd) == 0;
  // Saved at once, since close and unlink may overwrite errno.
  const int write_err = errno;
  ::close(fd);
  if (!ok) {
    ::unlink(tmp.c_str());
    return base::Fail("token key: cannot write " + file.string() + ": " + ErrnoText(write_err));
  }
  // The content is flushed before the real name appears. Unlike rename, link fails when the name
  // exists, so a key already in place is not replaced.
  const int linked = ::link(tmp.c_str(), file.c_str());
  const int link_err = errno;
  ::unlink(tmp.c_str());
  // EEXIST counts as success: another creator was first, its key stands, and the one made here is
  // dropped with the temporary file.
  if (linked != 0 && link_err != EEXIST) {
    return base::Fail("token key: cannot create " + file.string() + ": " + ErrnoText(link_err));
  }
  return {};
}

// Guards the map behind Keys(). LoadTokenKey holds it through creating and reading the file too,
// so threads of one process do not race to create a key.
std::mutex g_keys_mu;
std::map<std::filesystem::path, std::string>& Keys() {
  static std::map<std::filesystem::path, std::string> keys;
  return keys;
}

}  // namespace

// An empty setting falls back to the default path. With ProgramDir "/srv/app" that gives
// "/srv/app/configs/token.key".
std::filesystem::path TokenKeyConfig_t::File() const {
  const std::filesystem::path p(TokenKeyPath.empty() ? std::string(kDefaultTokenKeyPath) : TokenKeyPath);
  if (p.is_absolute()) return p;
  return ProgramDir / p;
}

base::Result<std::string> LoadTokenKey(const TokenKeyConfig_t& config) {
  const std::filesystem::path file = config.File();
  std::lock_guard lock(g_keys_mu);
  // Entries are not dropped, so a key file changed later goes unnoticed until the process
  // restarts. Failures are not stored, so the next call tries again.
  if (auto it = Keys().find(file); it != Keys().end()) return it->second;
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    if (auto st = CreateKeyFile(file); !st) return std::unexpected(st.error());
  }
  // Read back even right after creation, because the file may hold the key of another process that
  // got there first.
  std::string key;
  if (auto st = ReadKeyFile(file, key); !st) return std::unexpected(st.error());
  return Keys().emplace(file, std::move(key)).first->second;
}

base::Result<std::string> SealToken(std::string_view key, std::string_view token) {
  if (key.size() != kTokenKeyBytes) return base::Fail("token key: wrong size");
  std::string nonce(kNonceBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), static_cast<int>(nonce.size())) != 1) {
    return base::Fail("seal token: no random bytes");
  }
  CipherPtr c(EVP_CIPHER_CTX_new());
  // A 5-byte token gives 12 + 5 + 16 = 33 bytes: nonce at 0, ciphertext at 12, tag at 17. GCM
  // ciphertext is as long as the plain text.
  std::string out = nonce;
  out.resize(kNonceBytes + token.size() + kTagBytes);
  auto* ct = reinterpret_cast<unsigned char*>(out.data()) + kNonceBytes;
  int len = 0;
  int fin = 0;
  // The order matters: cipher, nonce length, then key and nonce. The update with a null output
  // feeds in the associated data and must precede the token. The tag can be fetched only after the
  // final call. The chain stops at the first failure, a null context included.
  const bool ok =
      c && EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) == 1 &&
      EVP_EncryptInit_ex(c.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
      EVP_EncryptUpdate(c.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAssociatedData.data()),
                        static_cast<int>(kAssociatedData.size())) == 1 &&
      EVP_EncryptUpdate(c.get(), ct, &len, reinterpret_cast<const unsigned char*>(token.data()),
                        static_cast<int>(token.size())) == 1 &&
      EVP_EncryptFinal_ex(c.get(), ct + len, &fin) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), ct + token.size()) == 1;
  if (!ok) return base::Fail("seal token: encryption failed");
  return std::string(kSealedPrefix) + Base64Encode(out);
}

std::optional<std::string> OpenToken(std::string_view key, std::string_view sealed) {
  if (key.size() != kTokenKeyBytes || !sealed.starts_with(kSealedPrefix)) return std::nullopt;
  auto raw = Base64Decode(sealed.substr(kSealedPrefix.size()));
  // An empty token still seals to 28 bytes. Anything shorter would make the unsigned subtraction
  // below wrap around.
  if (!raw || raw->size() < kNonceBytes + kTagBytes) return std::nullopt;
  const std::size_t n = raw->size() - kNonceBytes - kTagBytes;
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw->data());
  std::string token(n, '\0');
  auto* pt = reinterpret_cast<unsigned char*>(token.data());
  std::string tag(raw->substr(kNonceBytes + n));
  CipherPtr c(EVP_CIPHER_CTX_new());
  int len = 0;
  int fin = 0;
  // Mirrors the steps of SealToken, except that the stored tag is handed over before the final
  // call, which compares it and fails on a mismatch.
  const bool ok =
      c && EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) == 1 &&
      EVP_DecryptInit_ex(c.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()), bytes) == 1 &&
      EVP_DecryptUpdate(c.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAssociatedData.data()),
                        static_cast<int>(kAssociatedData.size())) == 1 &&
      EVP_DecryptUpdate(c.get(), pt, &len, bytes + kNonceBytes, static_cast<int>(n)) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data()) == 1 &&
      EVP_DecryptFinal_ex(c.get(), pt + len, &fin) == 1;
  // By now the buffer may hold decrypted bytes whose tag did not match, so it is returned only
  // once the whole chain has passed.
  if (!ok) return std::nullopt;
  return token;
}

}  // namespace db_sqlite
