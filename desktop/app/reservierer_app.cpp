/*
 * Builds the main window and carries its work between threads. A toolbar click runs an action on
 * the window's thread; longer work goes through worker to a detached thread, which answers by
 * posting an event to events_. A timer takes these events out again and handle passes them on, so
 * results, progress and errors reach the widgets on the window's thread. busy_ admits one worker
 * job at a time, while the service check runs beside it. expert_ decides how much the pages and
 * reports show, and refresh_role_ui spreads a change of it.
 */
#include "desktop/app/reservierer_app.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <chrono>
#include <string_view>
#include <thread>

#include "base/errors.h"
#include "core/account_credentials.h"
#include "core/booked_checks.h"
#include "core/booking_store.h"
#include "core/installation_id.h"
#include "core/paths.h"
#include "desktop/app/bookings/booking_cards.h"
#include "desktop/app/bookings/bookings_page.h"
#include "desktop/app/help/help_page.h"
#include "desktop/app/page_host.h"
#include "desktop/app/settings/settings_page.h"
#include "desktop/app/tasks/tasks_page.h"
#include "desktop/app/window_texts.h"
#include "desktop/toolkit/context_help.h"
#include "desktop/toolkit/error_dialog.h"
#include "desktop/toolkit/table_manager.h"
#include "desktop/toolkit/tooltips.h"
#include "desktop/toolkit/window_style.h"
#include "platform/platform_words.h"
#include "support/logging.h"

namespace faehre::ui {
namespace {

// Counts the bodies started by run_detached that have not ended. It is atomic because the starting
// thread raises it and the detached threads lower it. run_program reads it after the window is
// gone and leaves without static destructors when it is above zero.
std::atomic<int> background_threads{0};

// Runs body on a thread the process does not wait for.
template <typename Body>
void run_detached(Body body) {
  // Counted before the thread exists: if the thread counted itself, one that was started but had
  // not run yet would be overlooked.
  ++background_threads;
  try {
    std::thread([body = std::move(body)]() mutable {
      struct Done {
        ~Done() { --background_threads; }
      } done;
      // An exception leaving a thread function ends the process, so a body has to catch its own.
      // The bodies in worker and in check_service_policy_background do so around their work.
      body();
    }).detach();
  } catch (...) {
    --background_threads;
    throw;
  }
}

// Throws the stored exception again to find its type. The text of a std::exception is read as
// UTF-8, anything else gets a fixed sentence. error must hold an exception; rethrowing an empty
// pointer is undefined.
QString message_of(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("Unbekannter Fehler.");
  }
}

// Texts are UTF-8. short_text replaces text in a very narrow window and is read for the first two
// entries alone; a null tooltip means that tasks_tooltip supplies the text at run time.
struct ToolbarEntry {
  const char* text;
  const char* short_text;
  const char* tooltip;
};

// The order is shared with the actions in build_toolbar and with buttons_: entry 3, Aufgaben,
// belongs to the action that selects PageId::tasks. layout_toolbar also expects the entries with a
// short text in the first two places.
const ToolbarEntry TOOLBAR[] = {
    {"Online-Buchungen lesen", "Buchungen",
     "Meldet sich mit dem persönlichen Buchungskonto an und liest ausschließlich die online "
     "angezeigte Buchungsliste. Nach dem bestätigten Ergebnis wechselt die App sofort zu Gebuchte "
     "Fahrten; online werden keinerlei Daten verändert."},
    {"Gebuchte Fahrten", "Fahrten",
     "Öffnet die lokal gespeicherten gebuchten Fahrten. Oben wählen Sie eine Buchung; ihr "
     "Fahrplan erscheint im selben Fahrtblock und nicht in einem zusätzlichen Fenster."},
    {"Einstellungen", nullptr,
     "Öffnet Konto, Anzeige, Expertenmodus und – für Experten – die Datenbankpflege."},
    {"Aufgaben", nullptr, nullptr},
    {"Hilfe", nullptr, "Öffnet die leicht verständliche Hilfe."},
};

bool on_windows() { return std::string_view(platform_words().system) == "Windows"; }

QString tasks_tooltip() {
  const QString rest = QStringLiteral(
      " und die aktiven Kojenwachten. Aufgaben können hier angelegt, überschrieben und gelöscht "
      "werden.");
  if (on_windows()) return QStringLiteral("Öffnet die Windows-Prüfaufgabe, ihre Läufe") + rest;
  return QStringLiteral("Öffnet den %1 der Prüfung, seine Läufe").arg(platform_words().task) + rest;
}

// The stored account data of the password store, named as the system calls it.
QString existing_account_data() {
  if (on_windows()) return QStringLiteral("Windows-Kontodaten");
  return QStringLiteral("Kontodaten %1").arg(platform_words().in_credential_store);
}

// CSS names the vertical padding first, hence %2 before %1: the values 6 and 4 become "padding:
// 4px 6px". Each arg call replaces its marker in both rules. The selected card differs in weight
// alone, so selecting a card keeps its padding.
QString card_style_sheet(int pad_x, int pad_y) {
  return QStringLiteral(
             "QPushButton[faehreStyle=\"Card.TButton\"] { padding: %2px %1px; font-weight: 400; }"
             "QPushButton[faehreStyle=\"SelectedCard.TButton\"] { padding: %2px %1px;"
             " font-weight: 600; }")
      .arg(pad_x)
      .arg(pad_y);
}

}  // namespace

// The steady clock is not moved by changes of the system time. Its value means nothing alone;
// handle_progress sets it against check_start_, which comes from the same function.
double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int ReserviererApp::running_background_threads() { return background_threads.load(); }

// Builds the window from top to bottom, then starts the timers and shows it. The order matters:
// refresh_role_ui uses the four pages, and set_status writes to status_, which is created late, so
// reports have to wait until that label exists.
ReserviererApp::ReserviererApp(std::intptr_t single_instance, QWidget* parent)
    : QMainWindow(parent), single_instance_(single_instance) {
  setAttribute(Qt::WA_DontShowOnScreen, false);
  setWindowTitle(QStringLiteral("%1 %2").arg(APP_NAME, APP_VERSION));
  resize(1280, 800);
  setMinimumSize(360, 520);
  configure_windows_style();
  QApplication::setWindowIcon(QIcon(QPixmap::fromImage(create_icon())));
  setWindowIcon(QApplication::windowIcon());

  config_ = load_config();
  expert_ = config_.expert_mode;
  ensure_log();
  installation_id_ = get_installation_id();

  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  setCentralWidget(central);
  // Each build function casts central's layout to QVBoxLayout and appends to it. The column must
  // therefore exist already, and the order of the calls is the order on the screen.
  build_header(central);
  build_toolbar(central);
  build_progress_strip(central);

  host_ = new PageHost(central);
  auto* host_box = new QHBoxLayout;
  host_box->setContentsMargins(8, 0, 8, 7);
  host_box->addWidget(host_);
  column->addLayout(host_box, 1);
  bookings_ = new BookingsPage(*this);
  // The card styles live on the card strip alone: a style sheet on the
  // window would polish every widget of it again at each change.
  bookings_->cards()->setStyleSheet(card_style_sheet(6, 4));
  bookings_->setObjectName(QStringLiteral("bookings"));
  settings_ = new SettingsPage(*this);
  settings_->setObjectName(QStringLiteral("settings"));
  tasks_ = new TasksPage(*this);
  tasks_->setObjectName(QStringLiteral("tasks"));
  help_ = new HelpPage(*this, [this] { return last_error_; });
  help_->setObjectName(QStringLiteral("help"));
  host_->add(bookings_, QStringLiteral("Gebuchte Fahrten"));
  host_->add(settings_, QStringLiteral("Einstellungen"));
  host_->add(tasks_, QStringLiteral("Aufgaben"));
  host_->add(help_, QStringLiteral("Hilfe"));
  refresh_role_ui();
  host_->select(bookings_);

  // The service line stands right above the status bar, where it is seen on
  // every page.
  service_line_ = new QLabel(QString::fromUtf8(POLICY_NOT_CHECKED), central);
  service_line_->setObjectName(QStringLiteral("service_status"));
  service_line_->setWordWrap(true);
  service_line_->setMaximumWidth(1050);
  service_line_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  auto* service_box = new QHBoxLayout;
  service_box->setContentsMargins(9, 0, 4, 3);
  service_box->addWidget(service_line_, 1);
  column->addLayout(service_box);

  auto* status_frame = new QFrame(central);
  status_frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  status_frame->setLineWidth(1);
  auto* status_layout = new QHBoxLayout(status_frame);
  status_layout->setContentsMargins(5, 2, 5, 2);
  status_ = new QLabel(QStringLiteral("Bereit."), status_frame);
  status_->setObjectName(QStringLiteral("status"));
  status_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // A long status must not hold the window wide.
  status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // In normal mode the result stands only here, so it wraps rather than ends mid-word.
  status_->setWordWrap(true);
  status_layout->addWidget(status_, 1);
  auto* status_box = new QHBoxLayout;
  status_box->setContentsMargins(4, 0, 4, 4);
  status_box->addWidget(status_frame);
  column->addLayout(status_box);

  update_account_panel();

  enable_responsive_wrapping(this);
  ensure_control_tooltips(this);
  enable_pointer_f1_help(this);

  // Started again after poll_once has returned. If an event opens a message box, which runs an
  // event loop of its own, this timer stays stopped and starts no second poll inside the first.
  poll_timer_.setSingleShot(true);
  connect(&poll_timer_, &QTimer::timeout, this, [this] {
    poll_once();
    schedule_poll();
  });
  poll_timer_.start(POLL_MS);
  blink_timer_.setSingleShot(true);
  connect(&blink_timer_, &QTimer::timeout, this, [this] {
    bookings_->blink();
    blink_timer_.start(BLINK_MS);
  });
  blink_timer_.start(BLINK_MS);
  QTimer::singleShot(FIRST_BOOKINGS_MS, this, [this] { refresh_bookings(); });
  // Single shot, so the next check is planned by service_policy_done once the last one has
  // answered.
  policy_timer_.setSingleShot(true);
  connect(&policy_timer_, &QTimer::timeout, this, &ReserviererApp::check_service_policy_background);
  policy_timer_.start(FIRST_POLICY_MS);

  layout_toolbar();
  layout_header();
  show();
}

ReserviererApp::~ReserviererApp() = default;

void ReserviererApp::build_header(QWidget* central) {
  auto* frame = new QFrame(central);
  frame->setObjectName(QStringLiteral("header"));
  frame->setProperty("faehreStyle", "Header.TFrame");
  header_layout_ = new QGridLayout(frame);
  header_layout_->setContentsMargins(10, 7, 10, 7);
  header_layout_->setColumnStretch(0, 1);
  auto* title = new QLabel(QStringLiteral("Kojenwacht"), frame);
  title->setProperty("faehreStyle", "Title.TLabel");
  title->setFont(ui_font(14, QFont::DemiBold));
  header_layout_->addWidget(title, 0, 0);
  safety_ = new QLabel(QString::fromUtf8(SAFETY_TEXT), frame);
  safety_->setObjectName(QStringLiteral("safety"));
  safety_->setProperty("faehreStyle", "Header.TLabel");
  header_layout_->addWidget(safety_, 0, 1, Qt::AlignRight | Qt::AlignVCenter);
  header_ = frame;
  header_->installEventFilter(this);
  safety_->installEventFilter(this);
  static_cast<QVBoxLayout*>(central->layout())->addWidget(frame);
}

void ReserviererApp::build_toolbar(QWidget* central) {
  auto* frame = new QFrame(central);
  frame->setObjectName(QStringLiteral("toolbar"));
  frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
  toolbar_layout_ = new QGridLayout(frame);
  toolbar_layout_->setContentsMargins(8, 5, 8, 5);
  toolbar_layout_->setHorizontalSpacing(3);
  toolbar_layout_->setVerticalSpacing(2);
  // In the order of TOOLBAR, since the loop pairs them by index. The loop runs over TOOLBAR, so an
  // entry without an action here would read beyond this array.
  const std::function<void()> actions[] = {
      [this] { read_bookings_online(); }, [this] { select_page(PageId::bookings); },
      [this] { select_page(PageId::settings); }, [this] { select_page(PageId::tasks); },
      [this] { select_page(PageId::help); }};
  for (std::size_t i = 0; i < std::size(TOOLBAR); ++i) {
    auto* button = new QPushButton(QString::fromUtf8(TOOLBAR[i].text), frame);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    explain(button, TOOLBAR[i].tooltip != nullptr ? QString::fromUtf8(TOOLBAR[i].tooltip)
                                                  : tasks_tooltip());
    // The action is copied into the slot because the array ends with this function.
    connect(button, &QPushButton::clicked, this, [this, action = actions[i]] { guarded(action); });
    buttons_.push_back(button);
  }
  toolbar_ = frame;
  toolbar_->installEventFilter(this);
  auto* box = new QHBoxLayout;
  box->setContentsMargins(6, 5, 6, 5);
  box->addWidget(frame);
  static_cast<QVBoxLayout*>(central->layout())->addLayout(box);
}

void ReserviererApp::build_progress_strip(QWidget* central) {
  strip_ = new QFrame(central);
  strip_->setObjectName(QStringLiteral("progress_strip"));
  auto* layout = new QHBoxLayout(strip_);
  layout->setContentsMargins(14, 2, 14, 7);
  layout->setSpacing(10);
  bar_ = new QProgressBar(strip_);
  bar_->setRange(0, 100);
  bar_->setValue(0);
  bar_->setTextVisible(false);
  bar_->installEventFilter(this);
  layout->addWidget(bar_, 1);
  // Laid over the bar's left end, so it does not take room of its own.
  work_label_ = new QLabel(bar_);
  work_label_->setObjectName(QStringLiteral("progress_work"));
  work_label_->setStyleSheet(
      QStringLiteral("background-color: #f3f3f3; color: #17365d; padding: 4px;"));
  work_label_->hide();
  detail_ = new QLabel(QStringLiteral("0,0 % – ETA: – – Ende: –"), strip_);
  detail_->setObjectName(QStringLiteral("progress_detail"));
  detail_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  detail_->setMinimumWidth(detail_->fontMetrics().averageCharWidth() * 48);
  layout->addWidget(detail_);
  strip_->hide();
  strip_->installEventFilter(this);
  static_cast<QVBoxLayout*>(central->layout())->addWidget(strip_);
}

// A resize event arrives when the new size is already set, so the layout functions can read
// width(). The event is passed on afterwards and not consumed.
bool ReserviererApp::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize) {
    if (watched == toolbar_) layout_toolbar();
    if (watched == header_) layout_header();
    if (watched == strip_) layout_progress_strip();
    // A wrapped label's height does not reach the header by itself.
    if (watched == safety_) {
      safety_->setMinimumHeight(safety_->wordWrap() ? safety_->heightForWidth(safety_->width())
                                                    : 0);
    }
    if (watched == bar_ && work_label_->isVisible()) {
      work_label_->move(7, (bar_->height() - work_label_->height()) / 2);
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

// Applies what toolbar_layout says for the current width: captions, card padding and columns. The
// captions are set before the early return, so a change of very_narrow takes effect even if the
// columns stay the same.
void ReserviererApp::layout_toolbar() {
  const int n = static_cast<int>(buttons_.size());
  const ToolbarLayout rule = toolbar_layout(toolbar_->width(), n);
  // The limit of 2 matters: the other entries have a null short_text, which would turn into an
  // empty caption.
  for (int i = 0; i < n && i < 2; ++i) {
    const ToolbarEntry& entry = TOOLBAR[i];
    buttons_[static_cast<std::size_t>(i)]->setText(
        QString::fromUtf8(rule.very_narrow ? entry.short_text : entry.text));
  }
  // A new style sheet polishes the card strip again, so only on a change.
  if (rule.card_pad_x != card_pad_x_) {
    card_pad_x_ = rule.card_pad_x;
    bookings_->cards()->setStyleSheet(card_style_sheet(rule.card_pad_x, rule.card_pad_y));
  }
  if (rule.columns == toolbar_columns_) return;
  toolbar_columns_ = rule.columns;
  // Columns that are no longer used get stretch 0; otherwise they would keep their share of the
  // width. Going from 5 columns to 2 resets columns 2 to 4.
  for (int c = 0; c <= 5; ++c) toolbar_layout_->setColumnStretch(c, c < rule.columns ? 1 : 0);
  for (QPushButton* button : buttons_) toolbar_layout_->removeWidget(button);
  for (int i = 0; i < n; ++i) {
    // Filled row by row: with 3 columns, button 4 goes to row 1, column 1.
    toolbar_layout_->addWidget(buttons_[static_cast<std::size_t>(i)], i / rule.columns,
                               i % rule.columns);
  }
}

// In a narrow window the 48 characters of the detail do not fit beside the
// bar; they go below it instead of holding the window wide.
void ReserviererApp::layout_progress_strip() {
  const bool narrow = strip_->width() < PROGRESS_SIDE_BY_SIDE_FROM;
  auto* layout = static_cast<QBoxLayout*>(strip_->layout());
  layout->setDirection(narrow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
  detail_->setMinimumWidth(narrow ? 0 : detail_->fontMetrics().averageCharWidth() * 48);
  detail_->setWordWrap(narrow);
  fit_progress_detail();
}

// The window's layout does not ask a wrapped label how tall it gets at its
// width, so the strip would keep one line and clip the rest.
void ReserviererApp::fit_progress_detail() {
  const QMargins margins = strip_->layout()->contentsMargins();
  const int width = strip_->width() - margins.left() - margins.right();
  // At a strip width of 400 and side margins of 14 the label has 372 pixels, and the height its
  // text needs there becomes the minimum. Without wrapping the minimum goes back to 0.
  detail_->setMinimumHeight(detail_->wordWrap() && width > 0 ? detail_->heightForWidth(width) : 0);
}

// A wrap length above 0 moves the safety text below the title across both columns; otherwise it
// stands beside the title. It is taken out of the grid first, since its cell changes. Both
// branches set wrapping, width and margins, so nothing is left over from the other arrangement.
void ReserviererApp::layout_header() {
  const int wrap = header_wrap_length(header_->width());
  header_layout_->removeWidget(safety_);
  if (wrap > 0) {
    safety_->setWordWrap(true);
    safety_->setMaximumWidth(wrap);
    safety_->setContentsMargins(0, 3, 0, 0);
    header_layout_->addWidget(safety_, 1, 0, 1, 2, Qt::AlignLeft | Qt::AlignTop);
  } else {
    safety_->setWordWrap(false);
    safety_->setMaximumWidth(QWIDGETSIZE_MAX);
    safety_->setContentsMargins(0, 0, 0, 0);
    header_layout_->addWidget(safety_, 0, 1, Qt::AlignRight | Qt::AlignVCenter);
  }
}

// --- reporting --------------------------------------------------------------

void ReserviererApp::guarded(const std::function<void()>& action) {
  // Used where Qt calls into the window, since an exception must not travel through Qt's event
  // loop.
  try {
    action();
  } catch (...) {
    report_escaped(std::current_exception());
  }
}

void ReserviererApp::report_escaped(std::exception_ptr error) {
  try {
    log_exception(error, "Kojenwacht");
  } catch (...) {
  }
  show_error(QStringLiteral("Kojenwacht"), message_of(error));
}

void ReserviererApp::log_line(const QString& message, const char* level, const QString& title) {
  try {
    log(message.toStdString(), level, title.toStdString());
  } catch (const std::exception&) {
    // A log that cannot be written must not take the report shown here with it.
  }
}

void ReserviererApp::set_status(const QString& text) {
  status_->setText(text);
  emit status_changed(text);
}

QString ReserviererApp::status_text() const { return status_->text(); }

QString ReserviererApp::service_status() const { return service_line_->text(); }

void ReserviererApp::show_info(const QString& title, const QString& message) {
  // Status and log come before the box, which holds this call until the user closes it. In normal
  // mode the status line is where the result is seen.
  set_status(message);
  log_line(message, "INFO", title);
  if (expert_) QMessageBox::information(this, title, message);
}

void ReserviererApp::show_warning(const QString& title, const QString& message) {
  set_status(message);
  log_line(message, "WARNING", title);
  if (expert_) QMessageBox::warning(this, title, message);
}

void ReserviererApp::show_error(const QString& title, const QString& message) {
  last_error_ = message.toStdString();
  set_status(QStringLiteral("Fehler: ") + message);
  log_line(message, "ERROR", title);
  help_->show_error_text(message);
  if (expert_) show_copyable_error(title, message, this);
}

void ReserviererApp::set_last_error(const QString& message) {
  last_error_ = message.toStdString();
  help_->show_error_text(message);
}

// --- background work ----------------------------------------------------------

bool ReserviererApp::worker(const QString& label, Job job, std::function<void(std::any)> on_done) {
  // The return value tells whether the job was started. After false on_done is not called; after
  // true it is called later on the window's thread, once the job has succeeded and its event is
  // polled.
  if (busy_) {
    show_info(QStringLiteral("Kojenwacht"), QString::fromUtf8(BUSY_MESSAGE));
    return false;
  }
  busy_ = true;
  set_status(label);
  try {
    // The thread gets a copy of events_ and not the window. on_done may refer to the window, but
    // here it is carried along and not called; handle calls it.
    run_detached([events = events_, job = std::move(job), on_done = std::move(on_done)]() mutable {
      try {
        std::any result = job();
        events->post(JobDone{std::move(result), std::move(on_done)});
      } catch (...) {
        events->post(JobFailed{std::current_exception()});
      }
    });
  } catch (const std::exception& e) {
    // No thread means no event that would clear busy_; left set, it would block later jobs.
    busy_ = false;
    show_error(QStringLiteral("Kojenwacht"), QString::fromUtf8(e.what()));
    return false;
  }
  return true;
}

void ReserviererApp::post_progress(const CheckProgress& progress) {
  events_->post(ProgressStep{progress});
}

void ReserviererApp::schedule_poll() {
  if (!closing_) poll_timer_.start(POLL_MS);
}

int ReserviererApp::poll_once() {
  int handled = 0;
  // The limit gives the window time to paint and take input when many progress steps arrive; what
  // is left waits for the next tick.
  while (handled < EVENTS_PER_TICK) {
    std::optional<WindowEvent> event = events_->take();
    if (!event) break;
    ++handled;
    try {
      handle(*event);
    } catch (...) {
      // A completion callback that fails is reported like a failed job.
      report_escaped(std::current_exception());
    }
  }
  return handled;
}

void ReserviererApp::handle(WindowEvent& event) {
  if (auto* done = std::get_if<JobDone>(&event)) {
    // Cleared before on_done runs, so the callback can start the next job and an exception from it
    // does not leave the window busy.
    busy_ = false;
    if (done->on_done) done->on_done(std::move(done->result));
  } else if (auto* failed = std::get_if<JobFailed>(&event)) {
    busy_ = false;
    hide_progress_strip();
    try {
      log_exception(failed->error, "Kojenwacht");
    } catch (...) {
    }
    show_error(QStringLiteral("Kojenwacht"), message_of(failed->error));
  } else if (auto* step = std::get_if<ProgressStep>(&event)) {
    handle_progress(step->progress);
  } else if (auto* policy = std::get_if<PolicyArrived>(&event)) {
    service_policy_done(policy->policy);
  }
}

// --- operating mode and refreshes ---------------------------------------------

void ReserviererApp::set_expert_mode(bool expert) {
  expert_ = expert;
  config_.expert_mode = expert;
  refresh_role_ui();
}

void ReserviererApp::replace_configuration(const AccountConfig& config) {
  config_ = config;
  if (config_.expert_mode != expert_) {
    expert_ = config_.expert_mode;
    refresh_role_ui();
  }
}

int ReserviererApp::watch_interval_minutes() const { return tasks_->watch_interval_minutes(); }

QString ReserviererApp::account_user_name() const { return settings_->user_field()->text(); }

// Called after expert_ has changed, and once in the constructor when the four pages exist. The
// tables registered so far are adjusted as well; later ones get the mode in
// register_table_manager.
void ReserviererApp::refresh_role_ui() {
  bookings_->apply_operating_mode(expert_);
  settings_->apply_operating_mode(expert_);
  tasks_->apply_operating_mode(expert_);
  help_->refresh_help();
  for (TableManager* manager : managers_) {
    manager->set_control_visibility(expert_, expert_, expert_);
    manager->optimize_widths(false);
  }
}

void ReserviererApp::register_table_manager(TableManager* manager) {
  // The pointer is kept and not taken out again here, so a manager has to live as long as
  // refresh_role_ui can run.
  managers_.push_back(manager);
  manager->set_control_visibility(expert_, expert_, expert_);
}

QWidget* ReserviererApp::page(PageId id) const {
  switch (id) {
    case PageId::bookings:
      return bookings_;
    case PageId::settings:
      return settings_;
    case PageId::tasks:
      return tasks_;
    case PageId::help:
      return help_;
  }
  return nullptr;
}

void ReserviererApp::select_page(PageId id) { host_->select(page(id)); }

void ReserviererApp::refresh_all() {
  refresh_bookings();
  refresh_tasks();
  if (expert_) tasks_->refresh_task_runs();
  refresh_watches();
}

void ReserviererApp::refresh_bookings() { bookings_->refresh_bookings(); }
void ReserviererApp::refresh_tasks() { tasks_->refresh_tasks(); }
void ReserviererApp::refresh_watches() { tasks_->refresh_watches(); }
void ReserviererApp::update_account_panel() {
  settings_->update_account_panel(bookings_->account_panel_slot());
}

// --- online reading and the check of all timetables ----------------------------

void ReserviererApp::read_bookings_online() {
  // Both values must be present before a job starts. If not, the way depends on the candidates:
  // none leads to the account settings, at least one to the bookings page with a request to take
  // them over.
  const auto [username, password] = credential_values(config_.booking_credential_target);
  if (username.empty() || password.empty()) {
    const auto candidates = booking_credential_candidates(config_);
    update_account_panel();
    if (candidates.empty()) {
      settings_->open_account_settings();
    } else {
      select_page(PageId::bookings);
      set_status(QStringLiteral("Bitte übernehmen Sie zuerst die bereits vorhandenen %1 oder "
                                "tragen Sie sie in Einstellungen selbst ein.")
                     .arg(existing_account_data()));
    }
    return;
  }
  // The job gets its own copy, as config_ may be replaced on the window's thread while it runs.
  const AccountConfig config = config_;
  worker(
      QStringLiteral("Online-Buchungen werden nur gelesen ..."),
      [config] { return std::any(refresh_online_bookings(config)); },
      [this](std::any result) {
        // Runs on the window's thread. In expert mode show_info waits for its box, so the list is
        // refreshed before it. The status is set again at the end so that the summary stands last,
        // whatever the steps between wrote.
        refresh_bookings();
        const QString summary = online_summary(std::any_cast<const OnlineRefreshResult&>(result));
        show_info(QStringLiteral("Online-Buchungen gelesen"), summary);
        select_page(PageId::bookings);
        set_status(summary);
      });
}

void ReserviererApp::check_all_timetables() {
  // worker checks busy_ too, but by then the strip would have been reset; this earlier check
  // protects the display of a running check.
  if (busy_) {
    show_info(QStringLiteral("Kojenwacht"), QString::fromUtf8(BUSY_MESSAGE));
    return;
  }
  bar_->setValue(0);
  detail_->setText(QString::fromUtf8(PROGRESS_START_DETAIL));
  check_start_ = monotonic_seconds();
  long_task_shown_ = false;
  work_label_->clear();
  work_label_->hide();
  strip_->show();
  const AccountConfig config = config_;
  auto events = events_;
  worker(
      QStringLiteral("Fahrpläne aller zukünftigen gebuchten Fahrten werden gelesen ..."),
      [config, events] {
        // The callback runs during the job and therefore posts its steps instead of touching the
        // strip. The interval is passed in hours; dividing by 60.0 keeps the fraction, so 10
        // minutes would give about 0.167.
        return std::any(check_booked_timetables(
            config, paths::RESERVATION_DB_PATH(), false, false, BOOKED_REFRESH_MINUTES / 60.0,
            [&events](const BookedCheckProgress& step) {
              CheckProgress progress;
              progress.processed = step.processed;
              progress.total = step.total;
              progress.started_monotonic = step.started_monotonic;
              if (step.route_day) {
                progress.date = step.route_day->date;
                progress.origin = step.route_day->origin;
                progress.destination = step.route_day->destination;
              }
              events->post(ProgressStep{progress});
            }));
      },
      [this](std::any result) {
        refresh_bookings();
        select_page(PageId::bookings);
        set_status(check_summary(std::any_cast<const BookedCheckResult&>(result)));
        hide_progress_strip();
      });
}

void ReserviererApp::handle_progress(const CheckProgress& progress) {
  const ProgressView view =
      progress_view(progress, monotonic_seconds(), check_start_, QDateTime::currentDateTime());
  bar_->setValue(view.percent_bar);
  detail_->setText(view.detail);
  fit_progress_detail();
  // This stays set until the next check: once the remaining time has exceeded the limit, the label
  // remains although the estimate falls below it again.
  if (view.remaining_seconds > LONG_TASK_SECONDS) long_task_shown_ = true;
  if (long_task_shown_ && work_label_->isHidden()) {
    work_label_->setText(QString::fromUtf8(PROGRESS_WORK_TEXT));
    // The size comes first because the vertical place is derived from it: a bar 30 high and a
    // label 24 high give y = 3.
    work_label_->adjustSize();
    work_label_->move(7, (bar_->height() - work_label_->height()) / 2);
    work_label_->show();
  }
  if (!view.status.isEmpty()) set_status(view.status);
}

void ReserviererApp::hide_progress_strip() { strip_->hide(); }

// --- service status ---------------------------------------------------------

void ReserviererApp::check_service_policy_background() {
  // Does not touch busy_, so it can run beside a job. The thread gets copies of the id and the
  // configuration and posts its answer like a job.
  run_detached([events = events_, id = installation_id_, config = config_] {
    try {
      PolicyResult policy =
          refresh_remote_service_policy_if_due(id, config, paths::RESERVATION_DB_PATH());
      events->post(PolicyArrived{std::move(policy)});
    } catch (...) {
      // No event: the line keeps its text and no further check is planned.
      try {
        log_exception(std::current_exception(), "Kojenwacht");
      } catch (...) {
      }
    }
  });
}

void ReserviererApp::service_policy_done(const PolicyResult& policy) {
  // If the use is not allowed, the user is told once and the window closes after
  // SWITCH_OFF_CLOSE_MS. The timer stays stopped then, so no further check is planned. Otherwise
  // the line is updated and the next check is planned here.
  policy_timer_.stop();
  if (!policy.app_allowed) {
    if (switch_off_notified_) return;
    switch_off_notified_ = true;
    show_copyable_error(QStringLiteral("Kojenwacht"), switch_off_text(policy), this);
    closing_ = true;
    QTimer::singleShot(SWITCH_OFF_CLOSE_MS, this, [this] { close(); });
    return;
  }
  const ServiceStatusText text = service_status_text(policy);
  service_line_->setText(text.line);
  if (text.paused) set_status(text.line);
  policy_timer_.start(POLICY_EVERY_MS);
}

}  // namespace faehre::ui
