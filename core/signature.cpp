/*
 * Converts between bytes and Base64 and wraps OpenSSL's EVP calls for Ed25519 and SHA-256. The
 * OpenSSL functions are reached through the one table that crypto() returns, including those that
 * free keys and contexts. Failures are reported in two ways: decoding and verification answer with
 * nothing or false, while key derivation, signing and hashing throw. Keys, signatures and digests
 * travel as raw bytes in strings, so their length counts and not a terminating zero.
 */
#include "core/signature.h"

#include <openssl/evp.h>

#include <memory>

#include "base/errors.h"
#include "core/random_id.h"
#include "platform/lazy_library.h"

namespace faehre {
namespace {

// The index of a character is its six-bit value. sextet is the inverse and has to agree with this
// order.
const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps 'A' to 0, 'a' to 26 and '0' to 52. '=' gives -1 like other foreign characters, because the
// decoder deals with padding before it asks here.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

struct CryptoFunctions {
  // Members are initialised in declaration order, so the library object exists before the entries
  // below it.
  platform::LazyLibrary library{"libcrypto.so.3"};
  FAEHRE_LAZY_FUNCTION(new_public_key, EVP_PKEY_new_raw_public_key);
  FAEHRE_LAZY_FUNCTION(new_private_key, EVP_PKEY_new_raw_private_key);
  FAEHRE_LAZY_FUNCTION(get_public_key, EVP_PKEY_get_raw_public_key);
  FAEHRE_LAZY_FUNCTION(pkey_free, EVP_PKEY_free);
  FAEHRE_LAZY_FUNCTION(ctx_new, EVP_MD_CTX_new);
  FAEHRE_LAZY_FUNCTION(ctx_free, EVP_MD_CTX_free);
  FAEHRE_LAZY_FUNCTION(verify_init, EVP_DigestVerifyInit);
  FAEHRE_LAZY_FUNCTION(verify, EVP_DigestVerify);
  FAEHRE_LAZY_FUNCTION(sign_init, EVP_DigestSignInit);
  FAEHRE_LAZY_FUNCTION(sign, EVP_DigestSign);
  FAEHRE_LAZY_FUNCTION(digest, EVP_Digest);
  FAEHRE_LAZY_FUNCTION(sha256, EVP_sha256);
};

// Loaded with the first signature or digest; most program runs need none.
CryptoFunctions& crypto() {
  // A function-local static is constructed once, on the first call, even when several threads
  // arrive together.
  static CryptoFunctions functions;
  return functions;
}

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { crypto().pkey_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { crypto().ctx_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Only changes the pointer type. The result is not owned and not zero-terminated, so callers pass
// the length alongside.
const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // The step through unsigned char matters where char is signed: a byte such as 0xFF would
    // otherwise be sign-extended and spill into the neighbouring bits.
    const unsigned v = static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16 |
                       static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {ALPHABET[v >> 18], ALPHABET[(v >> 12) & 63], ALPHABET[(v >> 6) & 63], ALPHABET[v & 63]};
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // Example: "A" is 65, and 65 << 16 splits into the sextets 16 and 16, giving "QQ==".
    const unsigned v = static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16;
    out += {ALPHABET[v >> 18], ALPHABET[(v >> 12) & 63], '=', '='};
  } else if (rest == 2) {
    const unsigned v = static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16 |
                       static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += {ALPHABET[v >> 18], ALPHABET[(v >> 12) & 63], ALPHABET[(v >> 6) & 63], '='};
  }
  return out;
}

std::optional<std::string> base64_decode_strict(std::string_view text) {
  // Empty input passes this test and decodes to an empty string, which differs from the nullopt
  // for malformed input.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + static_cast<std::size_t>(k)];
      // Padding counts only in the third and fourth place of the last group, so "Q===" is refused.
      // Its zero bits fill the group, and the count decides how many bytes come out.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++padding;
        continue;
      }
      if (padding > 0) return std::nullopt;  // data after padding
      v[k] = sextet(c);
      if (v[k] < 0) return std::nullopt;
    }
    const unsigned n = static_cast<unsigned>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
    // Example: "QQ==" gives 16 << 18 | 16 << 12 = 4259840, whose top byte is 65, "A". Two padding
    // characters suppress the other two bytes.
    out.push_back(static_cast<char>(n >> 16));
    if (padding < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (padding < 1) out.push_back(static_cast<char>(n & 0xFF));
  }
  return out;
}

bool ed25519_verify(std::string_view public_key, std::string_view signature,
                    std::string_view message) {
  // Wrong lengths are answered here, before OpenSSL is loaded.
  if (public_key.size() != 32 || signature.size() != 64) return false;
  Pkey key(
      crypto().new_public_key(EVP_PKEY_ED25519, nullptr, bytes_of(public_key), public_key.size()));
  if (!key) return false;
  MdCtx ctx(crypto().ctx_new());
  // No digest is named, because Ed25519 does its own hashing; for the same reason the message is
  // passed in a single call instead of in pieces.
  if (!ctx || crypto().verify_init(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return false;
  }
  // OpenSSL returns 1 only for a match; 0 and negative error values must both read as false.
  return crypto().verify(ctx.get(), bytes_of(signature), signature.size(), bytes_of(message),
                         message.size()) == 1;
}

// The seed is the private key itself; the public half is computed from it, so the same seed gives
// the same pair.
Ed25519KeyPair ed25519_from_seed(std::string_view seed) {
  if (seed.size() != 32) throw InvalidInput("Ein Ed25519-Schlüssel hat 32 Bytes.");
  Pkey key(crypto().new_private_key(EVP_PKEY_ED25519, nullptr, bytes_of(seed), seed.size()));
  if (!key) throw Error("Der Ed25519-Schlüssel ist ungültig.");
  std::string pub(32, '\0');
  // Goes in as the buffer's capacity and comes back as the number of bytes written, hence the
  // check afterwards.
  std::size_t length = pub.size();
  if (crypto().get_public_key(key.get(), reinterpret_cast<unsigned char*>(pub.data()), &length) !=
          1 ||
      length != 32) {
    throw Error("Der öffentliche Ed25519-Schlüssel lässt sich nicht ableiten.");
  }
  return {std::string(seed), pub};
}

Ed25519KeyPair ed25519_generate() { return ed25519_from_seed(random_bytes(32)); }

std::string ed25519_sign(std::string_view private_seed, std::string_view message) {
  if (private_seed.size() != 32) throw InvalidInput("Ein Ed25519-Schlüssel hat 32 Bytes.");
  Pkey key(crypto().new_private_key(EVP_PKEY_ED25519, nullptr, bytes_of(private_seed),
                                    private_seed.size()));
  // Key and context are both created before the joint test; whichever one succeeded is freed by
  // its unique_ptr when the throw unwinds.
  MdCtx ctx(crypto().ctx_new());
  if (!key || !ctx || crypto().sign_init(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    throw Error("Signieren ist nicht möglich.");
  }
  std::string signature(64, '\0');
  std::size_t length = signature.size();
  if (crypto().sign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                    bytes_of(message), message.size()) != 1 ||
      length != 64) {
    throw Error("Signieren ist nicht möglich.");
  }
  return signature;
}

std::string sha256(std::string_view bytes) {
  // Sized for the largest digest OpenSSL offers; length then tells how much of it was filled.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (crypto().digest(bytes.data(), bytes.size(), digest, &length, crypto().sha256(), nullptr) !=
      1) {
    throw Error("SHA-256 ist nicht verfügbar.");
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace faehre
