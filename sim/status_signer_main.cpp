// status_signer: what a deployment of the central status service uses to make
// its Ed25519 key pair and to sign status documents.
//
//   status_signer keygen --private-key FILE     writes the private key (mode 0600),
//                                               prints the public key (Base64, 44 chars)
//   status_signer public-key --private-key FILE prints the public key again
//   status_signer sign --private-key FILE [--input DOC] [--output OUT]
//                                               adds "signature" to a status document
#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "core/canonical_json.h"
#include "core/signature.h"
#include "core/text.h"
#include "platform/files.h"
#include "support/command_line.h"

namespace {

// Reads the Base64 line that keygen writes. The final newline is trimmed first because the decoder
// is strict, and a result other than 32 bytes, the length of an Ed25519 seed, is refused before it
// is used.
std::string read_private_seed(const std::string& file) {
  auto seed = faehre::base64_decode_strict(faehre::trim(faehre::platform::read_file(file)));
  if (!seed || seed->size() != 32) {
    throw std::runtime_error("Die Schlüsseldatei enthält keinen Ed25519-Schlüssel: " + file);
  }
  return *seed;
}

}  // namespace

int main(int argc, char** argv) {
  faehre::cli::CommandLine line("status_signer",
                                "Schlüssel und Signaturen des zentralen Statusdienstes");
  // Exactly one subcommand is required, so the last else branch below can only mean sign.
  line->require_subcommand(1);
  std::string key_file, input, output;
  auto* keygen = line->add_subcommand("keygen", "Neues Schlüsselpaar erzeugen");
  keygen->add_option("--private-key", key_file, "Datei für den privaten Schlüssel")->required();
  auto* pub = line->add_subcommand("public-key", "Öffentlichen Schlüssel ausgeben");
  pub->add_option("--private-key", key_file, "Datei mit dem privaten Schlüssel")->required();
  auto* sign = line->add_subcommand("sign", "Statusdokument signieren");
  sign->add_option("--private-key", key_file, "Datei mit dem privaten Schlüssel")->required();
  sign->add_option("--input", input, "Statusdokument (Standard: Standardeingabe)");
  sign->add_option("--output", output, "Ziel (Standard: Standardausgabe)");
  if (const auto status = line.parse(argc, argv)) return *status;
  try {
    if (*keygen) {
      const auto pair = faehre::ed25519_generate();
      // The private key is stored before the public one is printed. If writing throws, no public
      // key appears whose private half was lost.
      faehre::platform::write_file_atomically(
          key_file, faehre::base64_encode(pair.private_seed) + "\n", 0600);
      std::cout << faehre::base64_encode(pair.public_key) << "\n";
    } else if (*pub) {
      // The public key follows from the seed, so the key file needs to hold nothing else.
      std::cout << faehre::base64_encode(
                       faehre::ed25519_from_seed(read_private_seed(key_file)).public_key)
                << "\n";
    } else {
      const std::string seed = read_private_seed(key_file);
      std::string text;
      if (input.empty()) {
        text.assign(std::istreambuf_iterator<char>(std::cin), {});
      } else {
        text = faehre::platform::read_file(input);
      }
      auto document = nlohmann::ordered_json::parse(text);
      if (!document.is_object())
        throw std::runtime_error("Das Statusdokument ist kein JSON-Objekt.");
      // A signature cannot cover itself, so an old one goes first: {"a":1,"signature":"x"} is
      // signed as {"a":1}.
      document.erase("signature");
      // The right side of an assignment is evaluated first since C++17, so canonical_json() sees
      // the document before operator[] adds the new member.
      document["signature"] =
          faehre::base64_encode(faehre::ed25519_sign(seed, faehre::canonical_json(document)));
      // The signature covers the canonical form, not this indented text. A verifier has to remove
      // the signature member and canonicalise the rest again.
      const std::string signed_text = document.dump(2, ' ', false) + "\n";
      if (output.empty()) {
        std::cout << signed_text;
      } else {
        faehre::platform::write_file_atomically(output, signed_text);
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "status_signer: " << e.what() << "\n";
    // Differs from the status 2 of a usage error, so scripts can tell a failed run from wrong
    // arguments.
    return 1;
  }
  return 0;
}
