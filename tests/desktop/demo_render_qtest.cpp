#include <QtTest>
class T : public QObject {
  Q_OBJECT
};
QTEST_MAIN(T)
#include "demo_render_qtest.moc"
