// Sorting a table of 10,000 rows by a heading click (the table manager on a
// shown view with a current row, until the view has taken the new order)
// against the floor of any sort: the same rows' keys, computed beforehand,
// ordered with std::stable_sort, and the model rebuilt in that order on the
// same kind of view. Both run interleaved, so they see the same machine.
// Counter ratio_floor = manager sort time / floor time.
#include <benchmark/benchmark.h>

#include "bench/qt_bench_main.h"

#include <QApplication>
#include <QTreeView>
#include <QVBoxLayout>
#include <chrono>
#include <memory>
#include <vector>

#include "desktop/toolkit/table_columns.h"
#include "desktop/toolkit/table_manager.h"
#include "desktop/toolkit/table_model.h"
#include "desktop/toolkit/table_sort.h"

namespace faehre::ui {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int ROWS = 10000;
const std::vector<TableColumn> COLUMNS = {{"date", "Datum", 120},
                                          {"dep", "Abfahrt", 80},
                                          {"ship", "Schiff", 140},
                                          {"free", "Plätze", 60}};

std::vector<TableRow> sample_rows() {
  static const char* const SHIPS[] = {"Uthlande", "Schleswig-Holstein", "Nordfriesland", "Amrum"};
  std::vector<TableRow> rows;
  rows.reserve(ROWS);
  for (int i = 0; i < ROWS; ++i) {
    const int scrambled = (i * 7919) % ROWS;
    TableRow row;
    row.values = {
        QStringLiteral("Mo., %1.%2.2025")
            .arg(1 + scrambled % 28, 2, 10, QLatin1Char('0'))
            .arg(1 + scrambled % 12, 2, 10, QLatin1Char('0')),
        QStringLiteral("%1:%2").arg(scrambled % 24).arg(scrambled % 60, 2, 10, QLatin1Char('0')),
        QString::fromUtf8(SHIPS[scrambled % 4]), QString::number(scrambled % 97)};
    rows.push_back(std::move(row));
  }
  return rows;
}

// A shown window with one table whose current row is set.
struct Table {
  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
  QTreeView* view = new QTreeView;
  TableModel* model = nullptr;

  explicit Table(std::vector<TableRow> rows) {
    auto* layout = new QVBoxLayout(window.get());
    layout->addWidget(view);
    model = set_table_columns(view, COLUMNS);
    model->set_rows(std::move(rows));
    window->resize(1000, 700);
    window->show();
    view->setCurrentIndex(model->index(ROWS / 2, 1));
    QCoreApplication::processEvents();
  }

  // Until the view has painted the new order: that belongs to a sort.
  void settle() {
    QCoreApplication::processEvents();
    view->viewport()->repaint();
  }
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_SortTenThousandRows(benchmark::State& state) {
  const std::vector<TableRow> rows = sample_rows();
  Table managed(rows);
  TableOptions options;
  options.table_id = QStringLiteral("bench");
  options.layout_path = std::filesystem::temp_directory_path() / "table_sort_bench_layout.json";
  options.auto_optimize = false;
  auto* manager = new TableManager(managed.window.get(), managed.view, options);

  Table floor(rows);
  // Keys of the date column (the slowest rule: a trailing date) in the stored order.
  std::vector<std::pair<SortKey, int>> keys;
  for (int i = 0; i < ROWS; ++i)
    keys.emplace_back(sort_key(rows[static_cast<std::size_t>(i)].values[0].toStdString(), false),
                      i);

  double manager_total = 0;
  double floor_total = 0;
  bool reverse = false;
  for (auto _ : state) {
    const auto start = Clock::now();
    manager->sort_by(QStringLiteral("date"), reverse);
    managed.settle();
    manager_total += seconds(Clock::now() - start);

    state.PauseTiming();
    const auto floor_start = Clock::now();
    std::vector<std::pair<SortKey, int>> ordered = keys;
    std::stable_sort(ordered.begin(), ordered.end(), [reverse](const auto& a, const auto& b) {
      return reverse ? b.first < a.first : a.first < b.first;
    });
    std::vector<TableRow> rebuilt;
    rebuilt.reserve(ordered.size());
    for (const auto& entry : ordered)
      rebuilt.push_back(rows[static_cast<std::size_t>(entry.second)]);
    floor.model->set_rows(std::move(rebuilt));
    floor.settle();
    floor_total += seconds(Clock::now() - floor_start);
    state.ResumeTiming();
    reverse = !reverse;
  }
  state.counters["ratio_floor"] = manager_total / floor_total;
  state.counters["floor_ms"] = 1e3 * floor_total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SortTenThousandRows)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace faehre::ui

int main(int argc, char** argv) { return faehre::bench::run_qt_benchmarks(argc, argv); }
