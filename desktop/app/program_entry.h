#pragma once
// The process entry of the desktop program: the installation self-test, the
// scheduled background check or the window.

namespace faehre::ui {

inline constexpr const char* DESKTOP_MUTEX_NAME = "Local\\Morvent.TidoraReservierer.SingleInstance";
inline constexpr const char* PROGRAM_END_LOG_COMPONENT = "Kojenwacht-Programmende";
inline constexpr const char* CLIENT_CHECK_OPTION = "--client-check";

// Returns the exit status. No Qt application object exists before it is
// clear that a window is wanted, so the background check needs no display.
int run_program(int argc, char** argv);

}  // namespace faehre::ui
