#pragma once
// What every page test stands on: a sandbox root with the file credential
// store, the systemctl stand-in on PATH, and a helper that answers the next
// modal dialog once it is open.

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/recording_tool.h"
#include "tests/support/sandbox.h"

namespace faehre::testing {

class PageSandbox : public Sandbox {
 public:
  void TestBody() override {}

  void start() {
    Sandbox::SetUp();
    for (const char* name : {"HOME", "XDG_DATA_HOME"}) {
      const char* value = ::getenv(name);
      saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    ::setenv("HOME", (user_dir() / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (user_dir() / "data").c_str(), 1);
    systemctl_.emplace("systemctl");
    // The legacy check task is normally gone.
    systemctl_->answer("disable", "", "Unit file TidoraExplorer-Pruefung.timer does not exist.", 1);
  }

  void stop() {
    systemctl_.reset();
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    Sandbox::TearDown();
  }

  RecordingTool& systemctl() { return *systemctl_; }
  using Sandbox::credential_file;
  using Sandbox::root;
  using Sandbox::user_dir;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
  std::optional<RecordingTool> systemctl_;
};

// Hands every modal dialog that opens to act until act takes one (returns
// true), or until the deadline; stops when it goes out of scope, so it never
// answers a later test's dialog.
class DialogAnswerer {
 public:
  explicit DialogAnswerer(std::function<bool(QWidget*)> act, int deadline_ms = 10000) {
    auto left = std::make_shared<int>(deadline_ms / 10);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this, left, act = std::move(act)] {
      QWidget* dialog = QApplication::activeModalWidget();
      if ((dialog != nullptr && act(dialog)) || --*left <= 0) timer_.stop();
    });
    timer_.start(10);
  }

 private:
  QTimer timer_;
};

// Answers the next question box and hands its text to *text.
inline std::unique_ptr<DialogAnswerer> answer_question(QMessageBox::StandardButton answer,
                                                       QString* text) {
  return std::make_unique<DialogAnswerer>([answer, text](QWidget* dialog) {
    auto* box = qobject_cast<QMessageBox*>(dialog);
    if (box == nullptr) return false;
    if (text != nullptr) *text = box->text();
    box->button(answer)->click();
    return true;
  });
}

}  // namespace faehre::testing
