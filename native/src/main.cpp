#include "lib.h"

// The program's entry: everything happens in run_app; no command-line arguments are read.
int main() { app::run_app(); }
