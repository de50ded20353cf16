// -j N: inputs handled N at a time, each in a child process of its own,
// whose report goes to an unnamed file; the reports are put on standard
// output in the order the inputs were given, with the same bytes as one at
// a time, whatever the timing. Failure lines go to standard error as they
// happen.
//
//   Jobs jobs;
//   StartJobs(&jobs, n, separator);
//   for each input:
//     int job = BeginJob(&jobs);
//     if (job > 0) { ...extract it, into the report...; EndJob(ok); }  // in the child; never returns
//     if (job < 0) ...tell the failure (every earlier report is out)...
//   ...before the parent itself writes to standard output: DrainJobs(&jobs);
//   ok = EndJobs(&jobs);
#pragma once
#include <sys/types.h>

#include <vector>

#include <stdint.h>

struct RunningJob {
  pid_t pid;
  int output;     // the unnamed file its report went to
  uint64_t size;  // of its input
  int ended;      // its child has ended, with status
  int status;
};

struct Jobs {
  int limit;                        // at most this many children at once
  const char *separator;            // put between two jobs' reports
  // In the order the inputs were given: those still running, and those
  // ended whose report waits for the ones before.
  std::vector<RunningJob> running;
  int reportsShown;                 // jobs whose report was not empty
  int ok;                           // every job ended well so far
  struct Report *counted;           // JSON Lines: the report counting what jobs told, or none
  // For the progress of the whole collection, drawn by the report.
  struct Report *shownTo;           // the report that draws it, or none
  uint64_t filesStarted, filesDone, bytesStarted, bytesDone;
  int allStarted;                   // no more inputs come: the time left can be told
};

void StartJobs(Jobs *jobs, int limit, const char *separator);

// Forks a child for the next input, once fewer than the limit run (the
// oldest reports are put out first). 1 in the child, whose standard output
// is now its report's file, in which it writes as the first report; 0 in
// the parent; -1 with errno set when no child could be made, after every
// earlier report is out.
int BeginJob(Jobs *jobs, uint64_t size);

// In the child: its report written, ends it with its outcome.
[[noreturn]] void EndJob(int ok);

// Waits for every running job and puts out their reports, in order.
void DrainJobs(Jobs *jobs);

// DrainJobs, then 1 when every job ended well.
int EndJobs(Jobs *jobs);

// The number of processors this process may run on.
int UsableCores();
