#include "tests/support/smtp_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/sandbox.h"

extern char** environ;

namespace faehre::testing {
namespace fs = std::filesystem;
namespace {

// Debian's interpreter, where python3-aiosmtpd lives (a python3 earlier on
// PATH may lack it).
constexpr const char* PYTHON = "/usr/bin/python3";
constexpr std::chrono::seconds READY_LIMIT{20};
constexpr std::chrono::seconds STOP_LIMIT{10};

// Waits for the child's end up to limit; true when it has ended and been reaped.
bool wait_for_exit(pid_t pid, std::chrono::milliseconds limit) {
  const platform::Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (pidfd.valid()) {
    pollfd fd{pidfd.get(), POLLIN, 0};
    int ready = 0;
    do {
      ready = ::poll(&fd, 1, static_cast<int>(limit.count()));
    } while (ready < 0 && errno == EINTR);
  }
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

SmtpPeer::SmtpPeer(SmtpPeerOptions options)
    : options_(std::move(options)), mail_folder_(options_.folder / "mails") {
  fs::create_directories(mail_folder_);
  const fs::path stderr_file = options_.folder / "smtp_peer.stderr";

  std::vector<std::string> args = {
      PYTHON,         options_.script.string(),   "--cert",        options_.cert_file.string(),
      "--key",        options_.key_file.string(), "--mail-folder", mail_folder_.string(),
      "--mechanisms", options_.mechanisms};
  if (options_.refuse_logins) args.emplace_back("--refuse-logins");
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (!entry.starts_with("SMTP_PEER_")) env.emplace_back(entry);
  }
  env.push_back("SMTP_PEER_USER=" + options_.username);
  env.push_back("SMTP_PEER_PASSWORD=" + options_.password);
  SpawnOptions streams;
  streams.pipe_stdin = true;
  streams.errors = SpawnOptions::Errors::FILE;
  streams.errors_file = stderr_file;
  SpawnedChild child = spawn_child(args, env, streams);
  pid_ = child.pid;
  stdin_fd_ = std::move(child.stdin_fd);
  platform::Fd out_fd = std::move(child.stdout_fd);

  // The ready line, within a bounded wait.
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + READY_LIMIT;
  bool open = true;
  while (open && out.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fd{out_fd.get(), POLLIN, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(out_fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      open = false;
    }
  }
  out_fd.reset();
  if (out.starts_with("READY ")) port_ = std::atoi(out.c_str() + 6);
  if (port_ <= 0) {
    stdin_fd_.reset();
    if (!wait_for_exit(pid_, std::chrono::milliseconds(2000))) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    throw std::runtime_error("SMTP peer did not start: " + out + read_text(stderr_file));
  }
}

SmtpPeer::~SmtpPeer() {
  // End of input is the peer's signal to stop.
  stdin_fd_.reset();
  if (pid_ > 0 && !wait_for_exit(pid_, STOP_LIMIT)) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::vector<nlohmann::json> SmtpPeer::messages() const {
  std::vector<std::pair<int, fs::path>> files;
  for (const auto& entry : fs::directory_iterator(mail_folder_)) {
    if (entry.path().extension() == ".json") {
      // Sorting by the number in the file name puts 10 after 2; as text it would come first.
      files.emplace_back(std::atoi(entry.path().stem().c_str()), entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<nlohmann::json> out;
  for (const auto& [number, path] : files) out.push_back(nlohmann::json::parse(read_text(path)));
  return out;
}

}  // namespace faehre::testing
