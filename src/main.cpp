/*
 * Passes the process arguments to main_entry and exits with its result.
 */
#include "lib/entry.hpp"

int main(int argc, char** argv) { return murmelix::lib::main_entry(argc, argv); }
