// The run sequence: banner, command line, and the jobs in their fixed order.
#ifndef TALY_APP_RUN_H_
#define TALY_APP_RUN_H_

namespace taly {

// Runs the program with the process arguments and returns the exit code.
int RunTaly(int argc, char** argv);

}  // namespace taly

#endif  // TALY_APP_RUN_H_
