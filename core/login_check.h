#pragma once
// Proves that a stored credential can log in to the booking gateway: session
// entry and login, nothing else.

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "core/gateway_requests.h"
#include "platform/credential_store.h"

namespace faehre {

inline constexpr int LOGIN_CHECK_HASH_VALID_SECONDS = 1800;

// The login-check result: http_status, username, login_ok, then either
// response_type or client_number_present and token_present, and error_fields
// for a refusal naming form fields. A missing credential, a failed or refused
// session entry and transport failures throw.
nlohmann::ordered_json verify_login(
    const std::string& target,
    platform::CredentialStore& store = platform::default_credential_store(),
    std::chrono::milliseconds timeout = GATEWAY_TIMEOUT);

}  // namespace faehre
