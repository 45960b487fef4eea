#include <QtTest>
class T : public QObject { Q_OBJECT };
QTEST_MAIN(T)
#include "helper_widgets_qtest.moc"
