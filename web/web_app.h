#pragma once
// The program Kojenwacht-WebApp: start-up, serving until interrupted, end.

namespace faehre::web {

inline constexpr const char* PROGRAM_NAME = "Kojenwacht-WebApp";
inline constexpr const char* MUTEX_NAME = "Local\\Morvent.KojenwachtWeb.SingleInstance";
inline constexpr const char* SERVER_TOKEN = "TidoraReserviererWeb/";
inline constexpr const char* END_LOG_COMPONENT = "Kojenwacht-WebApp-Ende";

// The whole program; returns its exit status.
int run_web_app(int argc, char** argv);

}  // namespace faehre::web
