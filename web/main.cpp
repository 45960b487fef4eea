/*
 * Passes the command line to run_web_app() and makes its result the exit status.
 */
#include "web/web_app.h"

int main(int argc, char** argv) { return faehre::web::run_web_app(argc, argv); }
