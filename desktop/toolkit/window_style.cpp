/*
 * Gives the application its look: widget style, fonts, style sheet, German texts for Qt's own
 * dialogs, a drawn icon and the colours of tagged table rows. The style and font functions work on
 * the global QApplication, which must exist before they are called. Row colours take a separate
 * path: a view gets a TableDelegate, which reads the tag of each row while painting and looks it
 * up in STATUS_TAGS.
 */
#include "desktop/toolkit/window_style.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLibraryInfo>
#include <QLocale>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionHeader>
#include <QTranslator>
#include <QTreeView>

#include "desktop/toolkit/table_columns.h"

namespace faehre::ui {
namespace {

// Row height and heading alignment that no plain style setting gives.
class KojenwachtStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  // Fixes only the height, and only for items of a QTreeView; the width and the items of other
  // views, such as combo box lists, stay as the base style computes them.
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override {
    QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
    if (type == CT_ItemViewItem && qobject_cast<const QTreeView*>(widget) != nullptr)
      result.setHeight(TABLE_ROW_HEIGHT);
    return result;
  }

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    if (element == CE_HeaderLabel) {
      // Centred headings are drawn left-aligned instead; those set to the left or right pass
      // through unchanged. The option is const, so a copy carries the new alignment.
      if (const auto* header = qstyleoption_cast<const QStyleOptionHeader*>(option);
          header != nullptr && (header->textAlignment & Qt::AlignHCenter)) {
        QStyleOptionHeader left = *header;
        left.textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        QProxyStyle::drawControl(element, &left, painter, widget);
        return;
      }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
  }
};

// Segoe UI at 9 points where it is installed, otherwise the application's current font.
QFont base_font() {
  QFont font = QApplication::font();
  if (QFontDatabase::families().contains(QStringLiteral("Segoe UI"))) {
    font = QFont(QStringLiteral("Segoe UI"));
    font.setPointSize(9);
  }
  return font;
}

}  // namespace

QFont ui_font(double point_size, QFont::Weight weight) {
  QFont font = base_font();
  font.setPointSizeF(point_size);
  font.setWeight(weight);
  return font;
}

// Needs the application object, which owns the translator. A second call after success returns
// true without installing it again. A failed load leaves the default locale alone and may be tried
// again later.
bool load_german_qt_translation() {
  static QTranslator* loaded = nullptr;
  if (loaded != nullptr) return true;
  auto* translator = new QTranslator(QCoreApplication::instance());
  // qt_de pulls in qtbase_de and the other modules' files.
  if (!translator->load(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("qt"),
                        QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  loaded = translator;
  return true;
}

// An empty colour means that the cell keeps the one it already has, so CHANGED matches without
// altering the row. Tags are compared as a whole, so DEP and DEP30 may stand in any order.
const std::vector<StatusTag>& STATUS_TAGS() {
  static const std::vector<StatusTag> tags = {
      {"OK", "#d9f2d9", "#173617", QFont::Normal},
      {"DEP30", "#f6cccc", "#301010", QFont::Normal},
      {"OVB", "#f6cccc", "#301010", QFont::Normal},
      {"DEP", "#dddddd", "#555555", QFont::Normal},
      {"CHANGED", "", "", QFont::Normal},
      {"WANTED", "#ef9a9a", "#3d0b0b", QFont::Normal},
      {"CURRENT", "#1f4e79", "#ffffff", QFont::Bold},
      {"BOOKED", "", "#17212b", QFont::Normal},
      {"MIXED", "#fde7e9", "#5a1717", QFont::Normal},
      {"GROUP", "#dbeaf7", "", QFont::DemiBold},
      {"ERROR", "", "#b00020", QFont::Normal},
  };
  return tags;
}

void configure_windows_style() {
  // The Windows theme where Qt has it, else the toolkit's own default.
  if (QStyleFactory::keys().contains(QStringLiteral("windowsvista"), Qt::CaseInsensitive))
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("windowsvista")));
  // Wraps the style chosen above by its name: the proxy creates its own base from that name, and
  // the application takes ownership of the proxy and drops the style set before.
  QApplication::setStyle(new KojenwachtStyle(QApplication::style()->name()));

  const QFont font = base_font();
  QApplication::setFont(font);
  QFont heading = font;
  heading.setWeight(QFont::DemiBold);
  QApplication::setFont(heading, "QHeaderView");

  // The style sheet replaces fonts set per class, so the headings get their
  // weight here.
  qApp->setStyleSheet(QStringLiteral(
      "QPushButton { padding: 3px 7px; }"
      "QHeaderView { font-weight: 600; }"
      "QFrame[faehreStyle=\"Header.TFrame\"] { background-color: #dbeaf7;"
      " border: 1px outset #a8c6e0; }"
      "QLabel[faehreStyle=\"Header.TLabel\"] { background-color: #dbeaf7; color: #17365d; }"
      "QLabel[faehreStyle=\"Title.TLabel\"] { background-color: #dbeaf7; color: #17365d;"
      " font-size: 14pt; font-weight: 600; }"));
}

// Right and bottom are exclusive, and later rectangles paint over earlier ones, so their order
// matters: the hull covers rows 21 to 24 and hides the lowest two rows of the superstructure and
// the top two of the water.
QImage create_icon() {
  struct Rect {
    int left, top, right, bottom;
    QRgb colour;
  };
  static constexpr Rect RECTS[] = {
      {0, 0, 32, 32, 0xffeaf7fb},   // sky
      {0, 23, 32, 32, 0xff2c9eb5},  // water
      {5, 13, 25, 23, 0xffffffff},  // superstructure
      {3, 21, 28, 25, 0xff17445d},  // hull
      {12, 8, 24, 13, 0xfff2b632},  // upper deck
      {10, 4, 12, 21, 0xff17445d},  // mast
  };
  QImage image(32, 32, QImage::Format_ARGB32);
  for (const Rect& rect : RECTS)
    for (int y = rect.top; y < rect.bottom; ++y)
      for (int x = rect.left; x < rect.right; ++x) image.setPixel(x, y, rect.colour);
  return image;
}

// An existing TableDelegate is reused, so the settings made on it survive; any other delegate is
// replaced. The view does not own its delegate, so the view is passed as parent to have it deleted
// in time.
TableDelegate* TableDelegate::ensure(QAbstractItemView* view) {
  if (auto* existing = qobject_cast<TableDelegate*>(view->itemDelegate())) return existing;
  auto* delegate = new TableDelegate(view);
  view->setItemDelegate(delegate);
  return delegate;
}

void TableDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  // Must come first, since it fills the option from the model and would overwrite the changes
  // below.
  QStyledItemDelegate::initStyleOption(option, index);
  if (right_aligned_.contains(index.column()))
    option->displayAlignment = Qt::AlignRight | Qt::AlignVCenter;
  if (!tags_enabled_) return;
  // The tag is read from column 0 whichever cell is painted, so the whole row gets one look.
  const QString tag = index.siblingAtColumn(0).data(ROW_TAG_ROLE).toString();
  if (tag.isEmpty()) return;
  for (const StatusTag& look : STATUS_TAGS()) {
    if (tag != QLatin1String(look.tag)) continue;
    if (*look.background != '\0') option->backgroundBrush = QColor(QLatin1String(look.background));
    if (*look.foreground != '\0') {
      option->palette.setColor(QPalette::Text, QColor(QLatin1String(look.foreground)));
      option->palette.setColor(QPalette::WindowText, QColor(QLatin1String(look.foreground)));
    }
    // A normal weight leaves the font as the model set it. A tag missing from the table changes
    // nothing.
    if (look.weight != QFont::Normal) option->font.setWeight(look.weight);
    return;
  }
}

void configure_status_tags(QAbstractItemView* view) {
  TableDelegate::ensure(view)->set_tags_enabled(true);
  // The cells are painted on the viewport, so that is what must be redrawn for rows already on
  // screen.
  view->viewport()->update();
}

}  // namespace faehre::ui
