// The registry of temporary files: every file the program writes under a temporary name is
// registered while it exists under that name, and every early end of the run removes the
// registered files (os/fatal.h), so that a failed run leaves nothing half-written behind.
//
// The registry is a fixed table of host paths, each set when a file is registered (its text
// is made before the slot is marked taken and freed only after the mark is gone); removing the
// registered files does nothing but unlink(2) those paths and touches no memory that the
// registering code could be changing. It is therefore async-signal-safe (the program has one
// thread), and a signal handler may call RemoveTemporaryFiles too.
#ifndef TALY_OS_TEMPORARY_FILES_H_
#define TALY_OS_TEMPORARY_FILES_H_

#include <string_view>

namespace taly {

// How many temporary files can be registered at once.
constexpr int kTemporaryFileSlots = 600;

constexpr int kNotRegistered = -1;

// Registers an existing file by its DOS path and returns its slot, or kNotRegistered when the
// path does not resolve or the table is full (the file is then not removed by an early end).
int RegisterTemporaryFile(std::string_view dosPath);
// Takes the file of the slot out of the registry (it was renamed, erased, or is to stay);
// kNotRegistered is let pass.
void ForgetTemporaryFile(int slot);
// Removes every registered file and empties the registry, and the shadows of a dry run
// (os/dry_run.h). Async-signal-safe.
void RemoveTemporaryFiles();
// How many files are registered (for tests).
int RegisteredTemporaryFiles();

}  // namespace taly

#endif  // TALY_OS_TEMPORARY_FILES_H_
