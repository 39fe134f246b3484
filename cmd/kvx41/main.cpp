/*
 * Passes the process arguments unchanged to the program's entry routine.
 */
#include "cmd/kvx41/entry.h"

int main(int argc, char** argv) { kvx::cmd::Main(argc, argv); }
