// The program's start decisions, run as the real executable in a sandbox.
#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>

#include "desktop/app/program_entry.h"
#include "support/single_instance.h"
#include "tests/desktop/app/desktop_sandbox.h"

namespace faehre::ui {
namespace {

// A run that timed out keeps these defaults. No row of the table expects -1, so it fails at the
// exit code.
struct Run {
  int exit_code = -1;
  bool crashed = false;
  QString err;
};

// xcb without a display: a Qt application object would end the program at
// once, so a clean exit shows that none was made.
Run run_program_file(const QStringList& args, const QStringList& extra_env,
                     const std::filesystem::path& runtime) {
  // A copy, so the changes reach the child alone.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("DISPLAY"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime.string()));
  // A value inherited from the surrounding environment would turn the run into a self-test.
  // extra_env is applied afterwards and can set it again.
  env.remove(QStringLiteral("KOJENWACHT_RUNTIME_SMOKE_OUTPUT"));
  for (const QString& pair : extra_env) {
    // Cuts at the first equals sign, so a value may hold further ones; the name before it is
    // required.
    const auto at = pair.indexOf(QLatin1Char('='));
    env.insert(pair.left(at), pair.mid(at + 1));
  }
  QProcess process;
  process.setProcessEnvironment(env);
  process.start(QStringLiteral(KOJENWACHT_PROGRAM), args);
  Run run;
  // Also false when the program could not be started. After kill the second wait lets the process
  // end before QProcess is destroyed.
  if (!process.waitForFinished(60000)) {
    process.kill();
    process.waitForFinished();
    return run;
  }
  run.crashed = process.exitStatus() == QProcess::CrashExit;
  run.exit_code = process.exitCode();
  run.err = QString::fromUtf8(process.readAllStandardError());
  return run;
}

// A file that cannot be opened reads as empty, so a missing log fails the search for its text.
QString read_file(const std::filesystem::path& path) {
  QFile file(QString::fromStdString(path.string()));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

}  // namespace

class ProgramEntryTest : public QObject {
  Q_OBJECT

 private slots:
  void start_decisions_data() {
    QTest::addColumn<QStringList>("args");
    // "out" stands for a file in the sandbox; other text is passed on as it is, such as the blanks
    // of the third row.
    QTest::addColumn<QString>("smoke");  // "-": not set
    QTest::addColumn<bool>("window_running");
    QTest::addColumn<QString>("config");  // empty: none written
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<bool>("smoke_written");
    QTest::addColumn<QString>("log_part");

    QTest::newRow("self-test") << QStringList{} << "out" << false << "" << 0 << true << "";
    QTest::newRow("self-test before the check")
        << QStringList{"--fremd", "--client-check"} << "out" << false << "" << 0 << true << "";
    // A value of blanks counts as not set, so the task check runs and writes no file, and a window
    // that holds the name does not keep it from running.
    QTest::newRow("blank self-test runs the check, beside a window")
        << QStringList{"--client-check"} << "   " << true << "" << 0 << false
        << "Kojenwacht-Aufgabe";
    // Ends with 0 on the xcb platform without a display, so the running window was noticed before
    // a Qt application object was made.
    QTest::newRow("second window start") << QStringList{} << "-" << true << "" << 0 << false << "";
    QTest::newRow("broken configuration")
        << QStringList{} << "-" << false << "{ kaputt" << 1 << false << "Kojenwacht-Programmende";
  }

  void start_decisions() {
    QFETCH(QStringList, args);
    QFETCH(QString, smoke);
    QFETCH(bool, window_running);
    QFETCH(QString, config);
    QFETCH(int, exit_code);
    QFETCH(bool, smoke_written);
    QFETCH(QString, log_part);

    testing::DesktopSandbox box;
    // The window of this process holds the name in a runtime folder of its own;
    // a program given the other folder finds it free.
    const std::filesystem::path held = box.folder() / "held";
    std::filesystem::create_directories(held);
    std::filesystem::permissions(held, std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", held.c_str(), 1);
    QVERIFY(acquire_single_instance(DESKTOP_MUTEX_NAME).has_value());
    ::setenv("XDG_RUNTIME_DIR", box.runtime().c_str(), 1);

    if (!config.isEmpty())
      testing::write_text(box.root() / "faehre_config.json", config.toStdString());
    const std::filesystem::path out = box.folder() / "smoke.json";
    QStringList env;
    if (smoke == "out")
      env << "KOJENWACHT_RUNTIME_SMOKE_OUTPUT=" + QString::fromStdString(out);
    else if (smoke != "-")
      env << "KOJENWACHT_RUNTIME_SMOKE_OUTPUT=" + smoke;
    // A broken configuration must reach the window's start to be found.
    if (!config.isEmpty()) env << "QT_QPA_PLATFORM=offscreen";

    // The runtime folder decides whether the program finds the name taken.
    const Run run = run_program_file(args, env, window_running ? held : box.runtime());
    QVERIFY2(!run.crashed, qPrintable(run.err));
    QCOMPARE(run.exit_code, exit_code);
    // Compared in both directions: the rows without a self-test must leave no file.
    QCOMPARE(std::filesystem::exists(out), smoke_written);
    if (smoke_written) {
      const QJsonDocument state = QJsonDocument::fromJson(read_file(out).toUtf8());
      QVERIFY(state.object().contains(QStringLiteral("work_path")));
      QVERIFY(read_file(out).endsWith(QLatin1Char('\n')));
    }
    if (!log_part.isEmpty())
      QVERIFY2(read_file(box.log_file()).contains(log_part), qPrintable(run.err));
  }
};

}  // namespace faehre::ui

// The test itself needs no display, just the event handling of a core application.
QTEST_GUILESS_MAIN(faehre::ui::ProgramEntryTest)
#include "program_entry_qtest.moc"
