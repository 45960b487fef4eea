/*
 * Builds the page that creates, lists and deletes the scheduled check task, shows a run log to
 * experts and manages the departure watches. The constructor builds the controls, the task pane
 * and the watch box from top to bottom and then applies the operating mode. Tasks are read on a
 * worker thread that posts its rows back to the GUI thread, where tasks_read fills the table and
 * task_rows_, the lookup behind the detail text. The run log and the watches are read directly on
 * the GUI thread. After a task is installed or deleted, the page asks the window for the refresh.
 */
#include "desktop/app/tasks/tasks_page.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QThread>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "core/account_credentials.h"
#include "core/config.h"
#include "core/harbors.h"
#include "core/paths.h"
#include "desktop/app/stacking_row.h"
#include "desktop/app/tasks/responsive_grid.h"
#include "desktop/app/window_services.h"
#include "desktop/toolkit/table_columns.h"
#include "desktop/toolkit/table_manager.h"
#include "desktop/toolkit/table_model.h"
#include "desktop/toolkit/tooltips.h"
#include "desktop/toolkit/window_style.h"
#include "platform/platform_words.h"
#include "watch/availability_watches.h"
#include "watch/scheduled_tasks.h"
#include "watch/task_runs.h"

namespace faehre::ui {
namespace {

using nlohmann::ordered_json;

QString q(const std::string& text) { return QString::fromStdString(text); }
QString words_task() { return QString::fromUtf8(platform_words().task); }
QString words_scheduler() { return QString::fromUtf8(platform_words().scheduler); }
// "Windows-Prüfaufgabe" in the words of the system the build runs on.
QString check_task_word() { return QStringLiteral("Prüfaufgabe (%1)").arg(words_task()); }

constexpr int RUN_LOG_LIMIT = 500;
constexpr int WATCH_ROW_STACK_WIDTH = 560;
const QStringList NORMAL_TASK_COLUMNS = {"name", "state", "trigger", "last", "next"};
const QStringList EXPERT_TASK_COLUMNS = {"name", "state",  "trigger", "last",
                                         "next", "result", "action"};

// Only Windows calls the check program an EXE.
QString checker_subject() {
  // The addresses are compared, so this works only while platform_words() hands out the
  // WINDOWS_WORDS object itself; an equal copy would count as another system.
  return &platform_words() == &WINDOWS_WORDS ? QStringLiteral("Die EXE")
                                             : QStringLiteral("Das Programm");
}

QString intro_text() {
  const auto& w = platform_words();
  return QStringList{
      QStringLiteral("Was macht die Prüfaufgabe?"),
      QStringLiteral("%1 startet unsichtbar %2 mit dem internen CLI-Schalter --client-check.")
          .arg(QString::fromUtf8(w.scheduler), QString::fromUtf8(w.check_program)),
      QStringLiteral("%1 prüft nur fällige, von Ihnen vorgemerkte Kfz-Abfahrten zu "
                     "gespeicherten gebuchten Fahrten mit Ihrem persönlichen Konto.")
          .arg(checker_subject()),
      QStringLiteral("Sie liest den Fahrplan, meldet eine wieder verfügbare Abfahrt und beendet "
                     "sich; er bucht, ändert und storniert nichts."),
      QStringLiteral("Die Prüfung kann nur laufen, wenn der Rechner eingeschaltet ist."),
      QStringLiteral("War er zum geplanten Zeitpunkt aus, holt %1 die Prüfung nach dem nächsten "
                     "Einschalten nach, solange die Kojenwacht noch nicht abgefahren ist.")
          .arg(QString::fromUtf8(w.scheduler)),
      QStringLiteral("Eine geänderte Aufgabe wird unter demselben Namen überschrieben."),
  }
      .join(' ');
}

// A missing key and a JSON null both give an empty text, so callers need one test for "nothing
// there". Strings come back without quotes, other values as their JSON text: the number 0 becomes
// "0" and does not count as empty.
std::string text_of(const ordered_json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

// Only a real JSON true counts. A missing key, null, the number 1 and the string "true" all read
// as false.
bool flag_of(const ordered_json& record, const char* key) {
  const auto it = record.find(key);
  return it != record.end() && it->is_boolean() && it->get<bool>();
}

// Prefers the readable wording of the trigger and falls back to the plain value when a record has
// none.
std::string trigger_of(const ordered_json& record) {
  const std::string spoken = text_of(record, "trigger_text");
  return spoken.empty() ? text_of(record, "trigger") : spoken;
}

QTreeView* new_table(QWidget* parent) {
  auto* table = new QTreeView(parent);
  table->setRootIsDecorated(false);
  // Lets the view measure one row and use that height for the rest, which holds only as long as no
  // row is taller than the others.
  table->setUniformRowHeights(true);
  table->setAllColumnsShowFocus(true);
  return table;
}

}  // namespace

TasksPage::TasksPage(WindowServices& window, QWidget* parent)
    : QWidget(parent),
      window_(window),
      chosen_interval_(window.configuration().watch_interval_minutes) {
  // The configured interval may be one for which there is no radio button. The first allowed value
  // then stands in, so that build_controls finds a radio to check and install_task uses an
  // interval the page offers. The configuration itself stays untouched until install_task saves
  // it.
  if (std::find(ALLOWED_WATCH_INTERVALS.begin(), ALLOWED_WATCH_INTERVALS.end(), chosen_interval_) ==
      ALLOWED_WATCH_INTERVALS.end()) {
    chosen_interval_ = ALLOWED_WATCH_INTERVALS.front();
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(0);

  auto* intro = new QLabel(intro_text(), this);
  intro->setWordWrap(true);
  intro->setMaximumWidth(1120);
  intro->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  layout->addWidget(intro);
  layout->addSpacing(8);

  build_controls(layout);
  build_task_pane(layout);
  build_watch_box(layout);
  // Must stay behind the build calls, because it uses the task table's manager, the run box and
  // the detail text that build_task_pane creates.
  apply_operating_mode(window_.expert_mode());
}

TasksPage::~TasksPage() {
  // The reading is bounded by the tool's time-out; its result is dropped.
  if (reader_) reader_->wait();
}

void TasksPage::build_controls(QVBoxLayout* layout) {
  layout->addWidget(new QLabel(QStringLiteral("Prüfintervall:"), this));
  auto* radios = new QWidget(this);
  radios->setObjectName(QStringLiteral("interval_radios"));
  intervals_ = new QButtonGroup(this);
  std::vector<QWidget*> radio_items;
  for (const int minutes : ALLOWED_WATCH_INTERVALS) {
    auto* radio = explain(new QRadioButton(q(interval_label(minutes)), radios),
                          QStringLiteral("Wählt das Mindestintervall."));
    radio->setChecked(minutes == chosen_interval_);
    // The minutes serve as the button's id, so idToggled delivers the interval directly and
    // interval_radio can look a radio up by it.
    intervals_->addButton(radio, minutes);
    radio_items.push_back(radio);
  }
  // The signal comes twice per change, once for the radio that goes off and once for the one that
  // goes on; only the second carries the new choice. Connecting after the loop keeps the initial
  // setChecked from reaching this handler.
  connect(intervals_, &QButtonGroup::idToggled, this, [this](int minutes, bool on) {
    if (on) chosen_interval_ = minutes;
  });
  radio_grid_ = new ResponsiveGrid(radios, radio_items, {{920, 5}, {610, 3}}, 2,
                                   Qt::AlignLeft | Qt::AlignVCenter, 8, 4);
  auto* indent = new QHBoxLayout;
  indent->setContentsMargins(5, 0, 0, 0);
  indent->addWidget(radios);
  layout->addLayout(indent);
  layout->addSpacing(8);

  auto* buttons = new QWidget(this);
  buttons->setObjectName(QStringLiteral("task_buttons"));
  // Each entry holds the label, the tooltip and the member function that a click runs. The order
  // of the entries is the order on the page and in task_buttons_.
  const struct {
    const QString text;
    const QString tip;
    void (TasksPage::*action)();
  } entries[] = {
      {QStringLiteral("Aufgabe anlegen / überschreiben"),
       QStringLiteral("Erstellt genau eine %1 mit dem ausgewählten Intervall oder überschreibt "
                      "dieselbe Aufgabe. Alte Aufgabenamen werden entfernt. Die Aufgabe läuft nur "
                      "bei eingeschaltetem Rechner und wird nach dem nächsten Einschalten "
                      "nachgeholt, falls der geplante Zeitpunkt verpasst wurde und die Fahrt noch "
                      "bevorsteht.")
           .arg(check_task_word()),
       &TasksPage::install_task},
      {QStringLiteral("Aufgaben neu lesen"),
       QStringLiteral("Liest den aktuellen Zustand der Kojenwacht-Prüfaufgabe im Hintergrund neu "
                      "ein. Die Oberfläche bleibt währenddessen bedienbar."),
       &TasksPage::refresh_tasks},
      {QStringLiteral("Markierte Aufgabe löschen"),
       QStringLiteral("Löscht die markierte %1. Buchungen, Fahrpläne und Kojenwachten bleiben "
                      "erhalten.")
           .arg(check_task_word()),
       &TasksPage::delete_task},
  };
  std::vector<QWidget*> button_items;
  for (const auto& entry : entries) {
    auto* button = explain(new QPushButton(entry.text, buttons), entry.tip);
    connect(button, &QPushButton::clicked, this, entry.action);
    task_buttons_.push_back(button);
    button_items.push_back(button);
  }
  // From a width of 760 the three buttons share one row, from 500 the third moves to a second row,
  // and below that they stand one under the other. The empty alignment lets each button fill its
  // cell.
  button_grid_ = new ResponsiveGrid(buttons, button_items, {{760, 3}, {500, 2}}, 1, {}, 6, 4);
  layout->addWidget(buttons);
  layout->addSpacing(8);
}

void TasksPage::build_task_pane(QVBoxLayout* layout) {
  auto* split = new QSplitter(Qt::Vertical, this);
  auto* upper = new QWidget(split);
  auto* upper_layout = new QVBoxLayout(upper);
  upper_layout->setContentsMargins(0, 0, 0, 0);
  task_table_ = new_table(upper);
  upper_layout->addWidget(task_table_, 1);
  // The ids are the ones NORMAL_TASK_COLUMNS and EXPERT_TASK_COLUMNS choose from, so a renamed
  // column must be changed there too. tasks_read supplies its cells in exactly this order, and the
  // name has to stay in column 0, where show_task_detail and delete_task read it.
  task_model_ = set_table_columns(task_table_,
                                  {{"name", words_task(), 240},
                                   {"state", QStringLiteral("Status"), 75},
                                   {"trigger", QStringLiteral("Auslöser"), 120},
                                   {"last", QStringLiteral("Letzter Lauf"), 145},
                                   {"next", QStringLiteral("Nächster Lauf"), 145},
                                   {"result", QStringLiteral("Ergebnis"), 70},
                                   {"action", QStringLiteral("Exakt ausgeführter Befehl"), 440}});
  TableOptions options;
  options.table_id = QStringLiteral("reservierer_windows_tasks");
  options.numeric_columns = {QStringLiteral("result")};
  task_manager_ = new TableManager(upper, task_table_, options);
  window_.register_table_manager(task_manager_);
  // Six rows at least; the split pane hands it whatever height is left.
  fix_height_in_rows(task_table_, 6);
  task_table_->setMaximumHeight(QWIDGETSIZE_MAX);
  // A view gets a new selection model whenever another model is set on it. Setting one later would
  // silently cut the detail text off from the selection, so this connection would have to be made
  // again.
  connect(task_table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &TasksPage::show_task_detail);

  detail_ = new QPlainTextEdit(split);
  detail_->setReadOnly(true);
  detail_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // The room for five lines is computed from the widget's own font and so follows the font size of
  // the system.
  detail_->setMinimumHeight(detail_->fontMetrics().lineSpacing() * 5 + 12);
  split->addWidget(upper);
  split->addWidget(detail_);
  // Height gained when the window grows is shared two to one between the task table and the detail
  // text.
  split->setStretchFactor(0, 2);
  split->setStretchFactor(1, 1);
  layout->addWidget(split, 1);

  run_box_ = new QGroupBox(QStringLiteral("Ausführungsprotokoll"), this);
  auto* run_layout = new QVBoxLayout(run_box_);
  run_layout->setContentsMargins(5, 5, 5, 5);
  run_table_ = new_table(run_box_);
  run_layout->addWidget(run_table_);
  // refresh_task_runs fills its cells in this order; a column added or moved here needs the same
  // change there.
  run_model_ =
      set_table_columns(run_table_, {{"started", QStringLiteral("Beginn"), 155},
                                     {"finished", QStringLiteral("Ende"), 155},
                                     {"area", QStringLiteral("Bereich"), 85},
                                     {"task", QStringLiteral("Aufgabe"), 220},
                                     {"success", QStringLiteral("Erfolg"), 65},
                                     {"checked", QStringLiteral("Geprüft"), 65},
                                     {"changed", QStringLiteral("Änderungen"), 80},
                                     {"errors", QStringLiteral("Fehler"), 55},
                                     {"summary", QStringLiteral("Was wurde gemacht?"), 390}});
  configure_status_tags(run_table_);
  TableOptions run_options;
  run_options.table_id = QStringLiteral("reservierer_task_runs");
  run_options.numeric_columns = {QStringLiteral("errors"), QStringLiteral("changed"),
                                 QStringLiteral("checked")};
  window_.register_table_manager(new TableManager(run_box_, run_table_, run_options));
  fix_height_in_rows(run_table_, 5);
  layout->addSpacing(8);
  layout->addWidget(run_box_);
  // Starts out hidden so that the first switch to expert mode counts as a change in
  // apply_operating_mode and loads the log.
  run_box_->hide();
}

void TasksPage::build_watch_box(QVBoxLayout* layout) {
  auto* box = new QGroupBox(QStringLiteral("Aktive Abfahrts-Vormerkungen"), this);
  auto* box_layout = new QVBoxLayout(box);
  box_layout->setContentsMargins(6, 6, 6, 6);
  // A widget of its own and not just a nested layout, because StackingRow follows resize events,
  // which layouts do not get from an event filter on a widget. The StackingRow becomes a child of
  // this row and is deleted with it.
  auto* row = new QWidget(box);
  auto* row_layout = new QBoxLayout(QBoxLayout::LeftToRight, row);
  row_layout->setContentsMargins(0, 0, 0, 0);
  row_layout->setSpacing(6);
  watch_table_ = new_table(row);
  watch_table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Brings the table's key presses to eventFilter below, where the Delete key does the same as the
  // button.
  watch_table_->installEventFilter(this);
  row_layout->addWidget(watch_table_, 1);
  delete_watch_button_ = new QPushButton(QStringLiteral("Vormerkung löschen"), row);
  connect(delete_watch_button_, &QPushButton::clicked, this, &TasksPage::delete_watch);
  row_layout->addWidget(delete_watch_button_, 0, Qt::AlignTop);
  // Beside a narrow table the button would leave it no room for a column.
  new StackingRow(row, row_layout, delete_watch_button_, WATCH_ROW_STACK_WIDTH);
  box_layout->addWidget(row);
  watch_model_ =
      set_table_columns(watch_table_, {{"date", QStringLiteral("Datum"), 95},
                                       {"route", QStringLiteral("Verbindung"), 280},
                                       {"time", QStringLiteral("Abfahrt"), 75},
                                       {"interval", QStringLiteral("Intervall"), 95},
                                       {"last", QStringLiteral("Letzte Prüfung / Status"), 360}});
  TableOptions options;
  options.table_id = QStringLiteral("reservierer_watches");
  options.before_widget = row;
  window_.register_table_manager(new TableManager(box, watch_table_, options));
  fix_height_in_rows(watch_table_, 5);
  layout->addSpacing(8);
  layout->addWidget(box);
}

int TasksPage::watch_interval_minutes() const { return chosen_interval_; }

QRadioButton* TasksPage::interval_radio(int minutes) const {
  // Gives null for an interval that is not offered, since the group then has no button with that
  // id.
  return qobject_cast<QRadioButton*>(intervals_->button(minutes));
}

QPushButton* TasksPage::button(const QString& text) const {
  // Searches all nested children by their exact label, so the button of the watch box is found as
  // well. The first match wins, and null means that no button has this text.
  for (QPushButton* b : findChildren<QPushButton*>()) {
    if (b->text() == text) return b;
  }
  return nullptr;
}

bool TasksPage::ask(const QString& text) {
  // Anything but a Yes counts as a refusal, and No is the default button, so a hasty Enter deletes
  // nothing. The call runs its own event loop until the answer is given, during which a background
  // read can still deliver its rows.
  return QMessageBox::question(this, QStringLiteral("Kojenwacht"), text,
                               QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

void TasksPage::apply_operating_mode(bool expert) {
  task_manager_->set_displayed_columns(expert ? EXPERT_TASK_COLUMNS : NORMAL_TASK_COLUMNS);
  // isHidden() tells the box's own state. isVisible() would also be false while the whole page is
  // out of sight, and a repeated call in expert mode would then load the log again.
  const bool was_shown = !run_box_->isHidden();
  run_box_->setVisible(expert);
  // Runs after setVisible, because refresh_task_runs returns at once while the box is hidden. It
  // also asks the window for the mode, so the window must already report expert mode when this
  // method is called.
  if (expert && !was_shown) refresh_task_runs();
  // The detail text has extra lines for experts and is therefore written anew for the selected
  // task.
  show_task_detail();
}

void TasksPage::install_task() {
  try {
    const int interval = chosen_interval_;
    // The task comes first and the configuration second: if the installation throws, the new
    // interval is not saved and the window keeps its configuration.
    const std::string output = install_client_watch_task(interval);
    const AccountConfig& config = window_.configuration();
    // The user names, history days and mode are handed back as they stand, with an empty Secret in
    // both password places; the interval is the one value taken from this page.
    const AccountConfig saved =
        save_account_settings(credential_username(config.schedule_credential_target), Secret(),
                              credential_username(config.booking_credential_target), Secret(),
                              config.booking_history_days, interval, config.expert_mode, config);
    window_.replace_configuration(saved);
    window_.refresh_tasks();
    window_.set_status(output.empty()
                           ? QStringLiteral("%1 wurde angelegt oder überschrieben; alte Dubletten "
                                            "wurden entfernt.")
                                 .arg(check_task_word())
                           : q(output));
  } catch (const std::exception& e) {
    window_.show_error(QStringLiteral("Kojenwacht"), QString::fromUtf8(e.what()));
  }
}

void TasksPage::refresh_tasks() {
  // The flag is set here and cleared in the queued call below, both on the GUI thread, so it needs
  // no lock. A request during a running read is turned down with a message and not kept for later.
  if (reading_) {
    window_.set_status(
        QStringLiteral("Die %1 wird bereits im Hintergrund gelesen.").arg(check_task_word()));
    return;
  }
  reading_ = true;
  window_.set_status(QStringLiteral("%1 wird im Hintergrund gelesen …").arg(check_task_word()));
  // The flag is cleared by the posted result, which can be handled just before the old thread has
  // quite ended. Waiting here makes sure that reset() does not destroy a running thread.
  if (reader_) reader_->wait();
  // Read before the thread starts, so that the worker gets a copy and does not have to touch the
  // window from outside the GUI thread.
  const bool runtime = window_.expert_mode();
  reader_.reset(QThread::create([this, runtime] {
    std::vector<ordered_json> rows;
    QString failure;
    try {
      rows = list_project_tasks({CLIENT_TASK_NAME}, runtime);
    } catch (const std::exception& e) {
      failure = QString::fromUtf8(e.what());
      if (failure.isEmpty()) failure = QStringLiteral("unbekannter Fehler");
    }
    // Takes the rows to the page's own thread, since widgets and models may only be changed there.
    // With the page as context object, Qt drops the call if the page is gone before it is
    // delivered.
    QMetaObject::invokeMethod(
        this,
        [this, rows = std::move(rows), failure] {
          // Cleared before anything else, so that the next read is possible after a failure as
          // well as after a success.
          reading_ = false;
          // After a failure the table and task_rows_ keep what the last successful read left in
          // them.
          if (!failure.isEmpty()) {
            window_.show_error(
                QStringLiteral("Kojenwacht"),
                QStringLiteral("%1 konnte nicht gelesen werden: %2").arg(words_task(), failure));
            return;
          }
          tasks_read(rows);
        },
        Qt::QueuedConnection);
  }));
  reader_->setObjectName(QStringLiteral("Kojenwacht-Aufgabenlesen"));
  reader_->start();
}

void TasksPage::tasks_read(const std::vector<ordered_json>& rows) {
  task_rows_.clear();
  std::vector<TableRow> table_rows;
  for (const ordered_json& record : rows) {
    const std::string name = text_of(record, "name");
    // The key is the same text that goes into column 0, which is how a selected row leads back to
    // its record. Should a name come twice, the later record replaces the earlier one here, while
    // the table shows both.
    task_rows_[name] = record;
    table_rows.push_back(
        {q(name),
         {q(name),
          flag_of(record, "enabled") ? QStringLiteral("Aktiv") : QStringLiteral("Deaktiviert"),
          q(trigger_of(record)), q(text_of(record, "last_run")), q(text_of(record, "next_run")),
          q(text_of(record, "last_result")), q(text_of(record, "action"))},
         {},
         q(name)});
  }
  // Set only after task_rows_ is complete, so that a selection change set off by the new rows
  // already finds the new records.
  task_model_->set_rows(std::move(table_rows));
  window_.set_status(QStringLiteral("%1 Kojenwacht-Prüfaufgabe(n) (%2) vorhanden.")
                         .arg(rows.size())
                         .arg(words_task()));
  if (window_.expert_mode()) refresh_task_runs();
}

void TasksPage::show_task_detail() {
  const auto selected = task_manager_->selected_rows();
  // With nothing selected, or a name without a record, the text shown before stays in place.
  if (selected.empty()) return;
  const auto it = task_rows_.find(task_model_->cell(selected.front(), 0).toStdString());
  if (it == task_rows_.end()) return;
  const ordered_json& task = it->second;
  const std::string last = text_of(task, "last_run");
  std::string next = text_of(task, "next_run");
  // The start time stands in for a missing next run; only when both are empty does the text say
  // that it is not known.
  if (next.empty()) next = text_of(task, "start");
  // flag_of cannot tell a missing start_when_available from false, hence the wording "Nein / nicht
  // erkannt" for both.
  QStringList lines = {
      QStringLiteral("Aufgabe: %1").arg(q(text_of(task, "name"))),
      flag_of(task, "enabled") ? QStringLiteral("Status: aktiv")
                               : QStringLiteral("Status: deaktiviert"),
      QStringLiteral("Auslöser: %1").arg(q(trigger_of(task))),
      flag_of(task, "start_when_available")
          ? QStringLiteral("Verpassten Lauf nach Einschalten nachholen: Ja")
          : QStringLiteral("Verpassten Lauf nach Einschalten nachholen: Nein / nicht erkannt"),
      QStringLiteral("Letzter Lauf: %1").arg(last.empty() ? QStringLiteral("noch nie") : q(last)),
      QStringLiteral("Nächster Lauf: %1")
          .arg(next.empty() ? QStringLiteral("nicht bekannt") : q(next)),
  };
  if (window_.expert_mode()) {
    lines
        << QStringLiteral("%1-Ergebnis: %2").arg(words_scheduler(), q(text_of(task, "last_result")))
        << QStringLiteral("Exakt ausgeführter Befehl: %1").arg(q(text_of(task, "action")));
  }
  lines << QString()
        << QStringLiteral(
               "Prüft vorgemerkte Abfahrten lokal, aber nur bei eingeschaltetem "
               "Rechner. Ein verpasster Lauf wird nach dem nächsten Einschalten "
               "nachgeholt, solange die Fahrt noch bevorsteht.");
  detail_->setReadOnly(false);
  detail_->setPlainText(lines.join('\n'));
  detail_->setReadOnly(true);
}

void TasksPage::refresh_task_runs() {
  // Spares the reading of two databases while nobody can see the log. tasks_read and
  // apply_operating_mode both come through here.
  if (!window_.expert_mode() || run_box_->isHidden()) return;
  run_model_->clear();
  struct Run {
    TaskRun run;
    QString area;
  };
  std::vector<Run> runs;
  for (const auto& [path, area] :
       {std::pair{paths::RESERVATION_DB_PATH(), QStringLiteral("Reservierer")},
        std::pair{paths::EXPLORER_DB_PATH(), QStringLiteral("Explorer")}}) {
    // Each database is asked with the full limit, because the newest runs may all lie in one of
    // them. With 400 runs from one and 300 from the other, 700 are merged and the oldest 200 cut
    // off below.
    for (TaskRun& run : task_run_history("", RUN_LOG_LIMIT, path)) runs.push_back({run, area});
  }
  // Newest first. The start times are compared as stored, so the order is right only if their
  // format sorts by time. The stable sort keeps runs with the same start in reading order,
  // "Reservierer" before "Explorer".
  std::stable_sort(runs.begin(), runs.end(),
                   [](const Run& a, const Run& b) { return a.run.started_at > b.run.started_at; });
  // Has to follow the sort; cutting earlier would drop the runs of the second database whatever
  // their age.
  if (runs.size() > RUN_LOG_LIMIT) runs.resize(RUN_LOG_LIMIT);
  std::vector<TableRow> rows;
  for (const Run& r : runs) {
    const TaskRun& run = r.run;
    rows.push_back({QString::number(run.id),
                    {q(run.started_at), q(run.finished_at), r.area, q(run.task_name),
                     run.success ? QStringLiteral("Ja") : QStringLiteral("Nein"),
                     QString::number(run.checked_items), QString::number(run.changed_items),
                     QString::number(run.error_count), q(run.summary)},
                    run.success ? QString() : QStringLiteral("ERROR")});
  }
  run_model_->set_rows(std::move(rows));
}

void TasksPage::delete_task() {
  const auto selected = task_manager_->selected_rows();
  if (selected.empty()) {
    window_.show_info(QStringLiteral("Kojenwacht"),
                      QStringLiteral("Bitte eine Aufgabe markieren."));
    return;
  }
  // The name is copied before the question is asked. While the dialog is open a background read
  // may replace the rows, and the index could then point to another task.
  const QString name = task_model_->cell(selected.front(), 0);
  if (!ask(QStringLiteral("%1 „%2“ wirklich löschen?").arg(words_task(), name))) return;
  // An exception must not cross the event loop, so the refusal is shown here.
  try {
    delete_project_task(name.toStdString());
  } catch (const std::exception& e) {
    window_.show_error(QStringLiteral("Kojenwacht"), QString::fromUtf8(e.what()));
    return;
  }
  window_.refresh_tasks();
}

void TasksPage::refresh_watches() {
  std::vector<TableRow> rows;
  for (const AvailabilityWatch& w : get_availability_watches(window_.installation_id())) {
    // The status text is preferred, and the code steps in when the text is empty.
    const std::string status =
        display_status(w.last_status.empty() ? w.last_status_code : w.last_status);
    QString last = q(w.last_checked_at);
    // The space is put in only between two parts: a time and a status are joined by it, a status
    // alone starts without it, and a watch with neither leaves the cell empty.
    if (!status.empty()) last += (last.isEmpty() ? QString() : QStringLiteral(" ")) + q(status);
    // The last value is the row's payload, the watch id that delete_watch gets back through
    // ROW_PAYLOAD_ROLE. It is stored as qlonglong to match the toLongLong() there.
    rows.push_back({QString::number(w.id),
                    {q(display_weekday_date(w.travel_date)),
                     q(route_label(w.origin, w.destination)), q(display_clock(w.departure_time)),
                     q(interval_label(static_cast<int>(w.interval_minutes))), last},
                    {},
                    QVariant::fromValue(static_cast<qlonglong>(w.id))});
  }
  watch_model_->set_rows(std::move(rows));
}

void TasksPage::delete_watch() {
  std::vector<std::int64_t> ids;
  // The ids are collected before the question, so a refresh of the table while the dialog is open
  // cannot change which watches are meant.
  for (const QModelIndex& index : watch_table_->selectionModel()->selectedRows()) {
    ids.push_back(index.data(ROW_PAYLOAD_ROLE).toLongLong());
  }
  if (ids.empty()) {
    window_.show_info(QStringLiteral("Kojenwacht"),
                      QStringLiteral("Bitte mindestens eine Vormerkung markieren."));
    return;
  }
  const QString description =
      ids.size() == 1 ? QStringLiteral("die markierte Kojenwacht")
                      : QStringLiteral("die %1 markierten Kojenwachten").arg(ids.size());
  if (!ask(QStringLiteral("Soll %1 wirklich gelöscht werden?").arg(description))) return;
  // The status line reports the number this call returns, which need not equal the number of
  // marked rows.
  const int count = deactivate_availability_watches(ids);
  refresh_watches();
  window_.set_status(QStringLiteral("%1 Vormerkung(en) gelöscht/deaktiviert.").arg(count));
}

bool TasksPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watch_table_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
    // Takes the same path as the button, including the hint when nothing is marked and the
    // question before deleting.
    delete_watch();
    // Ends the key press here, so that the table does not handle it as well.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace faehre::ui
