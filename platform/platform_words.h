#pragma once
// Words for the facilities the program leans on that differ between systems:
// where passwords live, what runs the background check and under which name.
// Every user-visible text that names such a facility takes it from here.

#include <nlohmann/json_fwd.hpp>

namespace faehre {

struct PlatformWords {
  const char* system;               // "Linux"
  const char* credential_store;     // where passwords are kept
  const char* in_credential_store;  // the same after "gespeichert …"
  const char* credential_entry;     // one stored password there
  const char* task;                 // the scheduled check
  const char* tasks;                // more than one of them
  const char* this_task;            // "Diese …" / "Dieser …" as the gender asks
  const char* scheduler;            // what starts the check
  const char* check_program;        // the program the check runs
  const char* program;              // the web app's own program
};

inline constexpr PlatformWords WINDOWS_WORDS{"Windows",
                                             "Windows-Anmeldeinformationsverwaltung",
                                             "in der Windows-Anmeldeinformationsverwaltung",
                                             "Windows-Kennworteintrag",
                                             "Windows-Aufgabe",
                                             "Windows-Aufgaben",
                                             "Diese Windows-Aufgabe",
                                             "Windows",
                                             "Kojenwacht.exe",
                                             "Kojenwacht.exe"};

inline constexpr PlatformWords LINUX_WORDS{"Linux",
                                           "Schlüsselbund",
                                           "im Schlüsselbund",
                                           "Schlüsselbund-Eintrag",
                                           "systemd-Timer",
                                           "systemd-Timer",
                                           "Dieser systemd-Timer",
                                           "systemd",
                                           "Kojenwacht-Pruefung",
                                           "Kojenwacht-WebApp"};

// The words of the system this build runs on.
const PlatformWords& platform_words();

void to_json(nlohmann::ordered_json& j, const PlatformWords& words);

}  // namespace faehre
