#pragma once
// Strict standard Base64, and Ed25519 signatures and SHA-256 over OpenSSL
// (loaded on first use), for the signed central status document.

#include <optional>
#include <string>
#include <string_view>

namespace faehre {

std::string base64_encode(std::string_view bytes);

// Only the standard alphabet, length a multiple of four, padding only at the
// end; anything else gives nothing.
std::optional<std::string> base64_decode_strict(std::string_view text);

// True only for a valid 32-byte public key and a matching 64-byte signature.
bool ed25519_verify(std::string_view public_key, std::string_view signature,
                    std::string_view message);

struct Ed25519KeyPair {
  std::string private_seed;  // 32 bytes
  std::string public_key;    // 32 bytes
};

Ed25519KeyPair ed25519_generate();
Ed25519KeyPair ed25519_from_seed(std::string_view seed);
std::string ed25519_sign(std::string_view private_seed, std::string_view message);

// The 32-byte SHA-256 digest.
std::string sha256(std::string_view bytes);

}  // namespace faehre
