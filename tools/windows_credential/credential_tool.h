#pragma once
// windows_credential --target NAME [--print-secret]: shows which user name a
// stored credential holds, and the password only when asked to.

#include <ostream>

#include "platform/credential_store.h"

namespace faehre {

// Exit code 0 on success, 1 when the credential cannot be read, 2 for bad
// arguments (usage and error on err, as argparse does).
int run_windows_credential(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// The same with an explicit store, for tests.
int run_windows_credential(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                           platform::CredentialStore& store);

}  // namespace faehre
