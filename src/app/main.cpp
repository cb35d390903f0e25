/*
 * Entry point that leaves the work and exit code to RunTaly.
 */
#include "app/run.h"

int main(int argc, char** argv) {
  return taly::RunTaly(argc, argv);
}
