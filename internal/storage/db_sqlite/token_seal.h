#pragma once
// Sealing of the service token the local store keeps: the token is stored only encrypted and
// authenticated (AES-256-GCM) under a 32-byte key of its own, kept in a file next to the program
// that only the program's user may read. The stored form is "enc1:" followed by the base64 of
// the nonce, the ciphertext and the tag.
//
// Safe from any thread: the key is loaded (or created) once per key file under a lock.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace db_sqlite {

// The default of the setting TokenKeyPath: relative to the program's folder.
inline constexpr std::string_view kDefaultTokenKeyPath = "configs/token.key";
// AES-256 takes a 32-byte key.
inline constexpr std::size_t kTokenKeyBytes = 32;

// Where the sealing key lives; the configuration fills it at start-up.
struct TokenKeyConfig_t {
  std::string TokenKeyPath{kDefaultTokenKeyPath};  // the setting; a relative path is joined to ProgramDir
  std::filesystem::path ProgramDir;                // the program's folder

  std::filesystem::path File() const;
};

// The key in the file; a missing file is created with fresh random bytes, readable and writable
// by the owner only. A file of another size fails (it is never overwritten).
base::Result<std::string> LoadTokenKey(const TokenKeyConfig_t& config);

// The stored form of a token.
base::Result<std::string> SealToken(std::string_view key, std::string_view token);
// The token of a stored form; nothing when it was not sealed under this key (or not sealed at
// all, or altered).
std::optional<std::string> OpenToken(std::string_view key, std::string_view sealed);

}  // namespace db_sqlite
