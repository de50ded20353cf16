// -j N: inputs handled N at a time by up to N worker processes, each
// handed one job at a time (an input, or a batch of files found) with its
// open descriptors over a socket, so that a process is made once for many
// jobs rather than once for each. Each job's report goes to an unnamed file
// of its own; the reports are put on standard output in the order the jobs
// were handed over, with the same bytes as one at a time, whatever the
// timing. Failure lines go to standard error as they happen.
//
//   Jobs jobs;
//   StartJobs(&jobs, n, separator);
//   for each job:
//     int got = HandOver(&jobs, size, work, descriptors);
//     if (got == 1) {   // in a new worker, which does this job first
//       for (;;) {
//         ...do the job, into its report...; EndWork(&jobs, ok);
//         if (!NextWork(&jobs, &work, &descriptors)) _exit(0);
//       }
//     }
//     if (got < 0) ...tell the failure (every earlier report is out)...
//     ...the parent closes its descriptors of the job...
//   ...before the parent itself writes to standard output: DrainJobs(&jobs);
//   ok = EndJobs(&jobs);
#pragma once
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

struct RunningJob {
  uint64_t id;
  int output;     // the unnamed file its report goes to
  uint64_t size;  // of its input
  int ended;      // its worker has told its end, with ok
  int ok;
  int lost;       // its worker went away before it was done: its report is cut short
  std::vector<std::string> names;  // its inputs, for the failure then
};

struct Worker {
  pid_t pid;
  int socket;     // the parent's end
  uint64_t job;   // the id of the job it is doing
  int busy;
};

struct Jobs {
  int limit;                        // at most this many workers, and jobs at once
  int mostWaiting;                  // at most this many reports held, running or waiting for those before
  int mostDescriptors;              // at most this many descriptors one job takes along
  const char *separator;            // put between two jobs' reports
  // In the order they were handed over: those still running, and those
  // ended whose report waits for the ones before.
  std::vector<RunningJob> running;
  std::vector<Worker> workers;
  uint64_t nextId;
  int workerSocket;                 // in a worker, its end; -1 in the parent
  int reportsShown;                 // jobs whose report was not empty
  int ok;                           // every job ended well so far
  struct Report *counted;           // JSON Lines: the report counting what jobs told, or none
  struct Report *told;              // where a lost job's inputs are told as failures, or none
  // For the progress of the whole collection, drawn by the report.
  struct Report *shownTo;           // the report that draws it, or none
  uint64_t filesStarted, filesDone, bytesStarted, bytesDone;
  int allStarted;                   // no more inputs come: the time left can be told
};

// The most descriptors one job takes along (a batch's files).
enum { kMostJobDescriptors = 64 };

// The limit and the descriptors a job takes are cut to what the process
// may have open (each worker costs the parent its socket and each report
// held a descriptor), so that no job fails for want of one.
void StartJobs(Jobs *jobs, int limit, const char *separator);

// Hands the next job, of an input of size bytes, to a worker: work says
// what it is (the caller's bytes) and descriptors are the open files it
// needs (at most kMostJobDescriptors; the caller still closes its own). A
// worker is free once it has ended its job; a new one is made while fewer
// than the limit run; the oldest reports are put out first. 0 in the
// parent once handed over; 1 in a new worker, whose standard output is now
// the job's report, in which it writes as the first report, and which does
// this job (with work and descriptors as they are) before any other; -1
// with errno set when the job could not be handed over, after every
// earlier report is out.
// names are the job's inputs, told as failures should its worker go away
// before it is done (its report, cut short, is then left out).
int HandOver(Jobs *jobs, uint64_t size, const std::string &work, const std::vector<int> &descriptors,
             const std::vector<std::string> &names);

// In a worker: its job's report written, tells the parent its outcome.
void EndWork(Jobs *jobs, int ok);

// In a worker: 1 with the next job (its standard output now that job's
// report, written as the first); 0 when the parent has no more.
int NextWork(Jobs *jobs, std::string *work, std::vector<int> *descriptors);

// Waits for every running job and puts out their reports, in order.
void DrainJobs(Jobs *jobs);

// DrainJobs, then ends the workers: 1 when every job ended well.
int EndJobs(Jobs *jobs);

// The number of processors this process may run on.
int UsableCores();
