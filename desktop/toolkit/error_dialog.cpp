/*
 * Builds the error window on the stack, measures the message, derives a size from it and then
 * blocks in exec() until the user closes it. Two forms of the text exist side by side: the label
 * shows one with invisible break chances in long words, while the copy button and the shortcuts
 * put the original message on the clipboard. Measuring has to follow the filling of the layouts,
 * because the size is summed up from margins, spacing and the size hints of the parts.
 */
#include "desktop/toolkit/error_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>
#include <stdexcept>

namespace faehre::ui {
namespace {

// Pixel width at which the message is wrapped for measuring; shorter messages give a narrower
// window.
constexpr int MESSAGE_WRAP = 620;
constexpr int MIN_WIDTH = 430;
// Room for the title bar the window manager adds above the window.
constexpr int TITLE_BAR_ALLOWANCE = 40;

// QLabel wraps only between words; a word wider than the narrowest text column
// (a path, a long identifier) gets invisible break chances so it is not cut off.
QString breakable(const QString& message, const QFontMetrics& metrics, int narrowest) {
  static const QRegularExpression words(QStringLiteral("\\S+"));
  QString result;
  qsizetype last = 0;
  for (auto it = words.globalMatch(message); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    // The white space between two words is copied unchanged, so line breaks and indents of the
    // message survive.
    result += message.mid(last, match.capturedStart() - last);
    const QString word = match.captured();
    if (metrics.horizontalAdvance(word) <= narrowest) {
      result += word;
    } else {
      for (QChar c : word) {
        result += c;
        // U+200B is a zero-width space. None is put after a high surrogate, because that would
        // tear the two halves of one character apart.
        if (!c.isHighSurrogate()) result += QChar(0x200B);
      }
    }
    last = match.capturedEnd();
  }
  return result + message.mid(last);
}

}  // namespace

QWidget* main_window() {
  // The widget calls below need a QApplication; with a plain QCoreApplication, or none at all, the
  // answer is nullptr.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (qobject_cast<QMainWindow*>(widget) != nullptr) return widget;
  return QApplication::activeWindow();
}

void show_copyable_error(const QString& title, const QString& message, QWidget* parent) {
  QWidget* owner = parent != nullptr ? parent->window() : main_window();
  // With no window to attach to, the message travels in the exception and is not lost.
  if (owner == nullptr) throw std::runtime_error(message.toStdString());

  QDialog dialog(owner);
  dialog.setWindowTitle(title);
  auto* outer = new QVBoxLayout(&dialog);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  auto* body = new QHBoxLayout;
  body->setContentsMargins(14, 13, 14, 9);
  body->setSpacing(12);
  auto* mark = new QLabel(QStringLiteral("×"));
  QFont mark_font = mark->font();
  mark_font.setPointSize(24);
  mark_font.setBold(true);
  mark->setFont(mark_font);
  mark->setStyleSheet(QStringLiteral("color: #d83b01;"));
  mark->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
  body->addWidget(mark, 0, Qt::AlignTop);

  // The text scrolls when it is higher than the screen allows.
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("message_area"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* text = new QLabel;
  text->setObjectName(QStringLiteral("message"));
  // Markup in a message, such as a tag in angle brackets, is shown literally.
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  text->setIndent(0);
  const QFontMetrics metrics(text->font());
  const int bar = scroll->verticalScrollBar()->sizeHint().width();
  // The text column at the smallest window width with the scroll bar shown. With a mark 20 and a
  // bar 15 pixels wide this is 430 - 14 - 14 - 20 - 12 - 15 = 355; longer words get break chances.
  const int narrowest =
      std::max(80, MIN_WIDTH - 14 - 14 - mark->sizeHint().width() - body->spacing() - bar);
  const QString shown = breakable(message, metrics, narrowest);
  text->setText(shown);
  // The rectangle is practically unlimited in height, so only the width limits the text. The
  // result is the widest line after wrapping, plus one spare pixel.
  const int text_width = std::max(
      1, metrics.boundingRect(QRect(0, 0, MESSAGE_WRAP, 1 << 20), Qt::TextWordWrap, shown).width() +
             1);
  scroll->setWidget(text);
  scroll->viewport()->setAutoFillBackground(false);
  // Must follow setWidget(), which switches the background filling of its widget on.
  text->setAutoFillBackground(false);
  body->addWidget(scroll, 1);
  outer->addLayout(body, 1);

  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(10, 8, 10, 8);
  footer->setSpacing(7);
  auto* status = new QLabel;
  status->setObjectName(QStringLiteral("status"));
  footer->addWidget(status, 1);
  auto* ok = new QPushButton(QStringLiteral("OK"));
  auto* copy = new QPushButton(QStringLiteral("Fehlertext kopieren"));
  // Enter closes the window like "OK".
  ok->setDefault(true);
  // In a dialog an auto-default button takes over Enter when it has the focus; switched off, Enter
  // stays with "OK".
  copy->setAutoDefault(false);
  footer->addWidget(ok);
  footer->addWidget(copy);
  outer->addLayout(footer);

  // Capturing locals by reference works because exec() returns before they go out of scope.
  auto copy_message = [&] {
    QGuiApplication::clipboard()->setText(message);
    status->setText(QStringLiteral("Fehlertext kopiert."));
  };
  QObject::connect(copy, &QPushButton::clicked, &dialog, copy_message);
  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  for (const char* keys : {"Ctrl+C", "Ctrl+Shift+C"}) {
    auto* shortcut = new QShortcut(QKeySequence(QString::fromLatin1(keys)), &dialog);
    QObject::connect(shortcut, &QShortcut::activated, &dialog, copy_message);
  }

  // Width: what the content wants, within 430 and the screen minus 80 pixels.
  // Height: what the text wants at that width, at most the screen's free height
  // (the text scrolls beyond it); fixed, only the width may be changed.
  outer->activate();
  const QScreen* screen =
      owner->screen() != nullptr ? owner->screen() : QGuiApplication::primaryScreen();
  // Without a screen, 4000 pixels stand in for both directions.
  const QRect free_area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 4000, 4000);
  const int screen_width = screen != nullptr ? screen->geometry().width() : 4000;
  // The numbers repeat the margins of the body layout above; both places must change together.
  const int chrome_width = 14 + mark->sizeHint().width() + body->spacing() + 14;
  const int chrome_height = 13 + 9 + footer->sizeHint().height();
  const int max_height = std::max(200, free_area.height() - TITLE_BAR_ALLOWANCE);
  auto height_at = [&](int width) {
    const int text_height = text->heightForWidth(width - chrome_width);
    return chrome_height + std::max(mark->sizeHint().height(), text_height);
  };
  // The minimum wins over the screen limit: on a screen 480 pixels wide the limit is 400, yet the
  // window gets 430.
  int width = std::max(MIN_WIDTH, std::min(chrome_width + text_width, screen_width - 80));
  int height = height_at(width);
  if (height > max_height) {
    // Scrolling: the scroll bar takes its width beside the text.
    width = std::max(MIN_WIDTH, std::min(chrome_width + text_width + bar, screen_width - 80));
    height = max_height;
  }
  dialog.resize(width, height);
  // Equal minimum and maximum heights fix the height, while the width stays adjustable from 430
  // pixels up.
  dialog.setMinimumSize(std::min(MIN_WIDTH, width), height);
  dialog.setMaximumHeight(height);

  dialog.setModal(true);
  ok->setFocus();
  dialog.exec();
}

}  // namespace faehre::ui
