#pragma once
// The desktop shell: finding programs, opening links with the user's default
// handler and showing a file in the file manager.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_runner.h"

namespace faehre::platform {

// Every executable file called name in the folders of PATH, in PATH order
// (what where.exe lists). Never fails; an empty PATH finds nothing.
std::vector<std::filesystem::path> find_program(std::string_view name);

// Opens a URL (https:, mailto:, file:) with the default handler, not waiting.
void open_url(const std::string& url, ProcessRunner& runner = default_process_runner());

// Shows the file selected in a file manager window (FileManager1 over the
// session bus), else opens its folder.
void show_file(const std::filesystem::path& file, ProcessRunner& runner = default_process_runner());

// The stand-in for an information message box not tied to a window: a
// desktop notification when a session bus and notify-send exist. False when
// nothing could be shown.
bool show_information(const std::string& title, const std::string& text,
                      ProcessRunner& runner = default_process_runner());

// file:///... with every byte except unreserved characters and '/' encoded.
std::string file_uri(const std::filesystem::path& absolute_path);

// Percent-encodes UTF-8 bytes; ASCII letters, digits and the characters of
// keep stay as they are.
std::string percent_encode(std::string_view text, std::string_view keep);

}  // namespace faehre::platform
