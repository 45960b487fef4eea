/*
 * Runs one of four background jobs, chosen by command line flag: the boundary check, the daily
 * archive, the boundary search or the resumption of a stored job. Limits come from the
 * environment, and a StopSignal links the two sides: SignalStop sets it from its own thread, and
 * the scan receives it through options.stop_event. Progress records feed RunCount, which words the
 * failure report. The exit status is 0 for a completed job, 1 for a failure, and 128 plus the
 * signal number for a run that a signal stopped.
 */
#include "tools/faehre_scan/scan_command.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "core/config.h"
#include "core/migrations.h"
#include "core/text.h"
#include "platform/fd.h"
#include "support/command_line.h"

namespace faehre {
namespace {

using nlohmann::ordered_json;

// Unset, empty and blank variables all count as absent, so the caller keeps its default.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || trim(value).empty()) return std::nullopt;
  return trim(value);
}

// Accepts a text only if strtod uses all of it after trimming: "1.5" gives 1.5, while "1.5s" and
// an empty text give nothing.
std::optional<double> number(const std::string& text) {
  const std::string t = trim(text);
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  // strtod sets errno on a range error but never clears it. A value left over from an earlier call
  // would reject a good number.
  errno = 0;
  const double value = std::strtod(t.c_str(), &end);
  if (errno != 0 || end != t.c_str() + t.size()) return std::nullopt;
  return value;
}

constexpr const char* MISSING_JOB_ID = "Die UUID des Scanauftrags fehlt.";

// Bytes that are not valid UTF-8 are replaced instead of making dump() throw. The indent of -1
// keeps a record on one line, and std::endl flushes it, so a reader at a pipe gets each record at
// once.
void print_line(std::ostream& out, const ordered_json& value) {
  out << value.dump(-1, ' ', false, ordered_json::error_handler_t::replace) << std::endl;
}

// Failure texts may quote an answer with line breaks; the report stays one line.
std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// Requests of this run and how many of them were given up, from its progress.
struct RunCount {
  std::int64_t requests = 0;  // route days that got an answer or were given up
  std::int64_t failed = 0;

  // A route that is unavailable at the boundary is an answer and counts as a request, not as a
  // failure. Records of other kinds, or without a kind, change nothing.
  void add(const ordered_json& record) {
    const std::string kind = record.value("kind", "");
    if (kind == "saved" || kind == "boundary_route_unavailable") ++requests;
    if (kind == "error") {
      ++requests;
      ++failed;
    }
  }

  // With 5 requests and 2 failures the text says "2 von 5". With a single request that failed it
  // uses the singular sentence, and with 3 out of 3 it says "Alle 3".
  std::string failure_text(const std::vector<std::string>& errors) const {
    // Errors can outnumber the failures seen in the progress records. Taking the larger number
    // here and for the total keeps the report from claiming more failures than requests.
    const std::int64_t given_up = std::max<std::int64_t>(failed, std::ssize(errors));
    const std::int64_t all = std::max(requests, given_up);
    const std::string last = errors.empty() ? std::string() : errors.back();
    if (given_up == all) {
      return (all == 1 ? std::string("Der Fahrplanabruf ist fehlgeschlagen: ")
                       : "Alle " + std::to_string(all) +
                             " Fahrplanabrufe sind fehlgeschlagen; "
                             "zuletzt: ") +
             last;
    }
    return std::to_string(given_up) + " von " + std::to_string(all) +
           " Fahrplanabrufen sind fehlgeschlagen; zuletzt: " + last;
  }
};

// SIGINT and SIGTERM become the run's stop signal instead of ending the
// process mid-request: the job is left "paused" and can be resumed. A second
// signal ends the process at once. The signals are taken by a thread of our
// own through a signalfd, so nothing runs inside a signal handler.
class SignalStop {
 public:
  SignalStop(StopSignal& stop, std::string program, std::ostream& err)
      : stop_(stop), program_(std::move(program)), err_(err) {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    // Blocked before the watcher or any thread of the scan exists, because new threads inherit the
    // mask. A thread with the signals unblocked could take one with its default effect and end the
    // process.
    if (pthread_sigmask(SIG_BLOCK, &set_, &old_) != 0) return;
    blocked_ = true;
    signal_fd_.reset(::signalfd(-1, &set_, SFD_CLOEXEC));
    wake_fd_.reset(::eventfd(0, EFD_CLOEXEC));
    if (!signal_fd_.valid() || !wake_fd_.valid()) {
      // Restores the old mask as well. Left blocked with nobody reading them, the signals would
      // have no effect at all.
      close_all();
      return;
    }
    watcher_ = std::thread([this] { watch(); });
  }
  ~SignalStop() {
    if (watcher_.joinable()) {
      const std::uint64_t one = 1;
      // Wakes the watcher from its endless poll; an eventfd takes exactly eight bytes. The join
      // has to come before close_all(), or the thread could still be using closed descriptors.
      [[maybe_unused]] const auto written = ::write(wake_fd_.get(), &one, sizeof one);
      watcher_.join();
    }
    close_all();
  }
  SignalStop(const SignalStop&) = delete;
  SignalStop& operator=(const SignalStop&) = delete;

  // The report and exit status of a run a signal stopped.
  int stopped(const std::string& text) {
    err_ << program_ << ": " << text << "\n";
    err_.flush();
    const int signal = signal_.load();
    return signal > 0 ? 128 + signal : 1;
  }

 private:
  void watch() {
    pollfd fds[2] = {{signal_fd_.get(), POLLIN, 0}, {wake_fd_.get(), POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Looked at first, so the end of the run wins over a signal that arrives at the same moment.
      if ((fds[1].revents & POLLIN) != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      signalfd_siginfo info{};
      if (::read(signal_fd_.get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info))
        continue;
      const int number = static_cast<int>(info.ssi_signo);
      // exchange() returns the number stored before. The first signal gets 0 and goes on to the
      // orderly stop; a second finds the first one's number and leaves at once, without running
      // destructors.
      if (signal_.exchange(number) != 0) std::_Exit(128 + number);
      stop_.set();
      err_ << program_ << ": Abbruchsignal empfangen; der Scan hält nach der laufenden Anfrage an."
           << std::endl;
    }
  }
  // Called from the constructor's error path and again from the destructor. blocked_ makes sure
  // that the mask is restored only once.
  void close_all() {
    signal_fd_.reset();
    wake_fd_.reset();
    if (blocked_) pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    blocked_ = false;
  }

  StopSignal& stop_;
  std::string program_;
  std::ostream& err_;
  sigset_t set_{};
  sigset_t old_{};
  bool blocked_ = false;
  platform::Fd signal_fd_;
  platform::Fd wake_fd_;
  // Written by the watcher and read in stopped() on the caller's thread.
  std::atomic<int> signal_{0};
  std::thread watcher_;
};

}  // namespace

ScanTaskOptions scan_task_options_from_environment() {
  ScanTaskOptions options;
  if (const auto delay = environment(SCAN_DELAY_VARIABLE)) {
    // "0.5,2" gives 0.5 and 2. Without a comma both parts stay empty, and in "1,2,3" the second
    // part "2,3" is no number; both cases are rejected.
    const auto comma = delay->find(',');
    const auto low = comma == std::string::npos ? std::nullopt : number(delay->substr(0, comma));
    const auto high = comma == std::string::npos ? std::nullopt : number(delay->substr(comma + 1));
    if (!low || !high) {
      throw InvalidInput(std::string(SCAN_DELAY_VARIABLE) +
                         " muss zwei Sekundenwerte der Form MIN,MAX enthalten.");
    }
    options.delay_min_seconds = *low;
    options.delay_max_seconds = *high;
  }
  if (const auto retries = environment(SCAN_MAX_RETRIES_VARIABLE)) {
    const auto count = number(*retries);
    // The range is checked before the cast, since converting a double that does not fit into an
    // int is undefined. The comparison with floor() rejects 2.5, and NaN too, which equals
    // nothing.
    if (!count || *count < 0 || *count > 1000 || *count != std::floor(*count)) {
      throw InvalidInput(std::string(SCAN_MAX_RETRIES_VARIABLE) +
                         " muss eine ganze Zahl von 0 bis 1000 sein.");
    }
    options.max_retries = static_cast<int>(*count);
  }
  if (const auto wait = environment(SCAN_RETRY_WAIT_VARIABLE)) {
    const auto seconds = number(*wait);
    if (!seconds) {
      throw InvalidInput(std::string(SCAN_RETRY_WAIT_VARIABLE) + " muss eine Sekundenzahl sein.");
    }
    options.retry_wait_seconds = *seconds;
  }
  return options;
}

int run_scan_command(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  cli::CommandLine line("faehre_scan", "Hintergrundaufgaben des Tidora-Explorers");
  bool boundary_check = false;
  bool daily_archive = false;
  bool discover = false;
  std::string job_id;
  line->add_flag("--boundary-check", boundary_check,
                 "Einmalig den Tag nach der bekannten Fahrplangrenze prüfen.");
  line->add_flag("--daily-archive", daily_archive,
                 "Alle Fahrtrichtungen des aktuellen Tages kurz vor Mitternacht archivieren.");
  line->add_flag("--discover-boundary", discover,
                 "Mit täglich einer Zufallsverbindung bis zur ersten leeren Fahrplanantwort "
                 "vorlesen.");
  line->add_option("--resume-job", job_id,
                   "Einen gespeicherten Scanauftrag anhand seiner UUID fortsetzen.")
      ->type_name("UUID");
  if (const auto status = line.parse(argc, argv, out, err)) return *status;
  // Counting the option tells a blank UUID from a missing option: the first is a usage error, the
  // second without any other flag prints the help.
  const bool resume = line->count("--resume-job") > 0;
  if (!boundary_check && !daily_archive && !discover && !resume) {
    out << line->help();
    return cli::USAGE_EXIT_CODE;
  }
  // Arguments are checked before anything is created on disk.
  if (!boundary_check && !daily_archive && !discover && trim(job_id).empty()) {
    return line.usage_error(MISSING_JOB_ID, err);
  }

  const auto fail = [&](const std::string& message) {
    err << line.app().get_name() << ": " << one_line(message) << "\n";
    err.flush();
    return 1;
  };
  try {
    ScanTaskOptions options = scan_task_options_from_environment();
    // Declared before SignalStop, which keeps a reference to it. Destruction runs in reverse, so
    // the watcher has been joined before the stop signal goes away.
    StopSignal stop;
    SignalStop signals(stop, line.app().get_name(), err);
    options.stop_event = &stop;
    RunCount count;
    initialize_project_databases();
    options.config = load_config();
    if (discover) {
      // Only the boundary search prints its records as they come; the other jobs just count them.
      // If several flags are given, this one wins, then the boundary check, then the archive.
      options.progress = [&](const ordered_json& record) {
        count.add(record);
        print_line(out, record);
      };
      const DiscoveryResult found = discover_schedule_boundary(options);
      print_line(out, ordered_json(found));
      if (found.stopped) {
        return signals.stopped(
            "Die Grenzensuche ist angehalten und beginnt beim nächsten Aufruf am " +
            found.next_date.value_or("") + ".");
      }
      return 0;
    }
    options.progress = [&count](const ordered_json& record) { count.add(record); };
    ScanResult result;
    if (boundary_check) {
      result = check_for_new_schedule(options).scan;
    } else if (daily_archive) {
      result = archive_current_day(options);
    } else {
      ScanSettings settings;
      // Copies just the part that both types share. The fields that only a resumed job has are
      // filled in below.
      static_cast<ScanRunOptions&>(settings) = options;
      settings.job_id = trim(job_id);
      settings.credential_target = options.config->schedule_credential_target;
      // The recipient the user configured for the explorer's warnings.
      settings.warning_email = explorer_warning_email();
      result = run_scan(settings);
    }
    // Tested before the errors, so an interrupted job always tells the user how to resume it, even
    // if some requests had failed by then.
    if (result.stopped) {
      return signals.stopped("Der Scanauftrag " + result.job.id +
                             " ist pausiert und lässt sich mit --resume-job " + result.job.id +
                             " fortsetzen.");
    }
    // Given-up requests make the run unsuccessful, so they must not end with 0.
    if (!result.errors.empty()) return fail(count.failure_text(result.errors));
    return 0;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace faehre
