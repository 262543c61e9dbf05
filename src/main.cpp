/*
 * Hands the command line to main_entry and returns its result as the exit code.
 */
#include "app/entry.hpp"

int main(int argc, char** argv) { return murmelix::app::main_entry(argc, argv); }
