/*
 * Hands the arguments to run_program and returns its status unchanged.
 */
#include "desktop/app/program_entry.h"

int main(int argc, char** argv) { return faehre::ui::run_program(argc, argv); }
