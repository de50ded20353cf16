// -j N: inputs handled N at a time by up to N worker processes, each
// handed one job at a time (an input, or a batch of files found) with its
// open descriptors over a socket, so that a process is made once for many
// jobs rather than once for each. A worker sends its reports back over the
// same socket, each input's with its end, at the job's end (or sooner, in
// pieces, for a long one); the parent puts each input's report on
// standard output in the order the jobs were handed over, with the same
// bytes as one at a time, whatever the timing. Reports waiting for their turn are held in an
// unnamed file, or in memory where no file can take them (a full or
// missing $TMPDIR, a file size limit): a write that fails loses no report.
// Failure lines go to standard error as they happen.
//
//   Jobs jobs;
//   StartJobs(&jobs, n, &report);
//   for each job:
//     int got = HandOver(&jobs, size, work, descriptors, names);
//     if (got == 1) {   // in a new worker, which does this job first
//       BeginWorkerReport(&report, jobs.workerSocket);
//       for (;;) {
//         for each input: ...do it, into the report...; EndInputReport(&report, ok);
//         EndWork(&jobs, &report.outbox);
//         if (!NextWork(&jobs, &work, &descriptors)) _exit(0);
//       }
//     }
//     if (got < 0) ...do the job here, as one at a time (every earlier report is out)...
//     ...the parent closes its descriptors of the job...
//   ...before the parent itself writes to standard output: DrainJobs(&jobs);
//   ok = EndJobs(&jobs);
#pragma once
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

// Bytes a worker sent that wait for their turn: the first in an unnamed
// file, the rest in memory once the file could not take them.
struct HeldBytes {
  int file;            // -1 when none is open
  int fileFailed;      // none could be made, or a write failed: memory from then on
  uint64_t inFile;     // bytes in the file, from its start
  std::string memory;  // the bytes after those
};

struct RunningJob {
  uint64_t id;
  uint64_t size;                   // of its input
  std::vector<std::string> names;  // its inputs, in order
  // What its worker sent: every byte from received - held's bytes on is
  // held, the rest is out.
  HeldBytes held;
  uint64_t received;
  uint64_t putOut;                 // bytes of it put out, or passed over
  std::vector<uint64_t> inputEnds; // where each input done ends, in what was received
  std::vector<int> inputsOk;
  size_t inputsOut;                // inputs whose report is out
  int ended;                       // its worker told its end, or went away
};

struct Worker {
  pid_t pid;
  int socket;          // the parent's end
  uint64_t job;        // the id of the job it is doing
  int busy;
  std::string inbox;   // bytes of its next message received so far
};

struct Jobs {
  int limit;                        // at most this many workers, and jobs at once
  int mostWaiting;                  // at most this many jobs running or waiting for those before
  int mostDescriptors;              // at most this many descriptors one job takes along
  int descriptorsTight;             // the limit of open files may be reached
  // In the order they were handed over: those still running, and those
  // ended whose report waits for the ones before.
  std::vector<RunningJob> running;
  std::vector<Worker> workers;
  uint64_t nextId;
  uint64_t memoryHeld;              // bytes of reports held in memory, over every job
  int workerSocket;                 // in a worker, its end; -1 in the parent
  int ok;                           // every input done by a worker ended well so far
  struct Report *report;            // the parent's: the reports are put out through it
  // For the progress of the whole collection, drawn by the report.
  struct Report *shownTo;           // the report that draws it, or none
  uint64_t filesStarted, filesDone, bytesStarted, bytesDone;
  int allStarted;                   // no more inputs come: the time left can be told
};

// The most descriptors one job takes along (a batch's files).
enum { kMostJobDescriptors = 64 };

// Reports held in memory, over every job but the oldest, beyond which the
// workers of the later ones wait to send theirs.
static const uint64_t kMostMemoryHeld = 64u << 20;

// The limit and the descriptors a job takes are cut to what the process
// may have open (each worker costs the parent its socket and each report
// held a descriptor), so that no job fails for want of one. Reports go out
// through report.
void StartJobs(Jobs *jobs, int limit, struct Report *report);

// Hands the next job, of an input of size bytes, to a worker: work says
// what it is (the caller's bytes) and descriptors are the open files it
// needs (at most kMostJobDescriptors; the caller still closes its own). A
// worker is free once it has ended its job; a new one is made while fewer
// than the limit run; the oldest reports are put out first. 0 in the
// parent once handed over; 1 in a new worker, which keeps only its socket,
// the standard streams and descriptors, and does this job (with work and
// descriptors as they are) before any other; -1 with errno set when no
// worker could take it (none could be made), after every earlier report
// is out: the caller then does the job itself.
// names are the job's inputs, in the order the worker does them: each
// one it has not told the end of is told as a failure should it go away
// before (its report, cut short, is then left out).
int HandOver(Jobs *jobs, uint64_t size, const std::string &work, const std::vector<int> &descriptors,
             const std::vector<std::string> &names);

// What a worker sends the parent: a piece of the report of the input it
// is doing, that input's end with the rest of its report and its outcome,
// or the end of its job.
enum WorkerMessage { kReportPiece = 'P', kInputDone = 'I', kJobDone = 'E' };

// A report is sent in pieces of about this many bytes.
enum { kReportPieceSize = 1 << 16 };

// In a worker: adds the message, with ok and bytes, to outbox (what it
// sends next).
void AddMessage(std::string *outbox, WorkerMessage kind, int ok, const std::string &bytes);

// In a worker: sends outbox to the parent, and empties it; ends the worker
// when the parent has gone.
void SendToParent(int socket, std::string *outbox);

// In a worker: its job done, outbox holding what it has not sent of its
// inputs' reports, sends that and tells the parent. Its inputs' ends go
// together, with one wake of the parent for many.
void EndWork(Jobs *jobs, std::string *outbox);

// In a worker: 1 with the next job; 0 when the parent has no more.
int NextWork(Jobs *jobs, std::string *work, std::vector<int> *descriptors);

// Waits for every running job and puts out their reports, in order.
void DrainJobs(Jobs *jobs);

// Under a low limit of open files: 1 when count descriptors could be
// opened now (at most 8). Where the limit leaves room for all that the
// jobs and a folder walk at its deepest may hold, 1 without asking.
int DescriptorsFree(const Jobs *jobs, int count);

// Gives back a descriptor the jobs hold, where there is one: waits for the
// oldest job and puts out its report (the file it was held in is closed),
// or, with none running, ends a worker. 1 when something was given back,
// else 0.
int EaseDescriptors(Jobs *jobs);

// DrainJobs, then ends the workers: 1 when every input they did ended well.
int EndJobs(Jobs *jobs);

// The number of processors this process may run on.
int UsableCores();
