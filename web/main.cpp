#include <cstdio>
#include <cstdlib>

#include "web/api_routes.h"
#include "web/web_app.h"

int main(int argc, char** argv) {
  const int status = faehre::web::run_web_app(argc, argv);
  // A check job still running is cut off rather than waited for; its thread
  // must not meet the program's own teardown.
  if (faehre::web::running_job_threads() > 0) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}
