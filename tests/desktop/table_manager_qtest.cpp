#include <QtTest>
class T : public QObject {
  Q_OBJECT
};
QTEST_MAIN(T)
#include "table_manager_qtest.moc"
