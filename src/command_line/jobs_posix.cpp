#include "jobs_posix.h"

#include "io_posix.h"
#include "report_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// A worker that has gone away must not end the parent as it writes to it.
#ifdef MSG_NOSIGNAL
static const int kSendFlags = MSG_NOSIGNAL;
#else
static const int kSendFlags = 0;  // SO_NOSIGPIPE is set on the socket instead
#endif
#ifdef MSG_CMSG_CLOEXEC
static const int kReceiveFlags = MSG_WAITALL | MSG_CMSG_CLOEXEC;
#else
static const int kReceiveFlags = MSG_WAITALL;
#endif

// Descriptors left for what else is open: the standard streams, the
// walk's folders, and in a worker its socket, report, archive members and
// the movie file it writes.
enum { kDescriptorsKept = 24 };

void StartJobs(Jobs *jobs, int limit, const char *separator) {
  // A batch's files are open in the parent, and then in its worker; the
  // rest goes to the workers' sockets and the reports held.
  uint64_t spare = (uint64_t)1 << 20;
  struct rlimit most;
  if (getrlimit(RLIMIT_NOFILE, &most) == 0 && most.rlim_cur != RLIM_INFINITY && most.rlim_cur < spare)
    spare = most.rlim_cur > kDescriptorsKept ? most.rlim_cur - kDescriptorsKept : 0;
  uint64_t taken = spare / 2 < kMostJobDescriptors ? spare / 2 : kMostJobDescriptors;
  jobs->mostDescriptors = taken < 1 ? 1 : (int)taken;
  uint64_t forJobs = spare - taken;
  if (limit < 1) limit = 1;
  if ((uint64_t)limit > forJobs / 2) limit = forJobs / 2 < 1 ? 1 : (int)(forJobs / 2);
  jobs->limit = limit;
  uint64_t waiting = forJobs > (uint64_t)limit ? forJobs - (uint64_t)limit : 0;
  if (waiting > 4 * (uint64_t)limit) waiting = 4 * (uint64_t)limit;
  jobs->mostWaiting = waiting < (uint64_t)limit ? limit : (int)waiting;
  jobs->separator = separator;
  jobs->running.clear();
  jobs->workers.clear();
  jobs->nextId = 1;
  jobs->workerSocket = -1;
  jobs->reportsShown = 0;
  jobs->ok = 1;
  jobs->counted = nullptr;
  jobs->told = nullptr;
  jobs->shownTo = nullptr;
  jobs->filesStarted = jobs->filesDone = jobs->bytesStarted = jobs->bytesDone = 0;
  jobs->allStarted = 0;
}

static void ShowJobsProgress(Jobs *jobs) {
  if (!jobs->shownTo) return;
  CollectionProgress progress = {jobs->filesDone, jobs->filesStarted, jobs->bytesDone, jobs->bytesStarted,
                                 jobs->allStarted};
  ShowCollectionProgress(jobs->shownTo, &progress);
}

static void JobEnded(Jobs *jobs, uint64_t id, int ok, int lost) {
  for (RunningJob &job : jobs->running)
    if (job.id == id) {
      job.ended = 1;
      job.ok = ok;
      job.lost = lost;
    }
}

// The worker at index has ended (its socket closed, or it could not be
// written to): its job, if it was doing one, failed.
static void WorkerGone(Jobs *jobs, size_t index) {
  Worker worker = jobs->workers[index];
  jobs->workers.erase(jobs->workers.begin() + (long)index);
  if (worker.busy) JobEnded(jobs, worker.job, 0, 1);
  close(worker.socket);
  int status;
  while (waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Waits until a busy worker tells that its job ended (or goes away).
static void WaitForAWorker(Jobs *jobs) {
  std::vector<struct pollfd> waiting;
  for (const Worker &worker : jobs->workers)
    if (worker.busy) waiting.push_back({worker.socket, POLLIN, 0});
  if (waiting.empty()) return;
  if (poll(waiting.data(), (nfds_t)waiting.size(), -1) < 0) return;  // interrupted: the caller asks again
  for (const struct pollfd &ready : waiting) {
    if (!ready.revents) continue;
    size_t index = 0;
    while (index < jobs->workers.size() && jobs->workers[index].socket != ready.fd) ++index;
    if (index == jobs->workers.size()) continue;
    unsigned char ok;
    ssize_t got;
    do got = recv(ready.fd, &ok, 1, 0);
    while (got < 0 && errno == EINTR);
    if (got != 1) {
      WorkerGone(jobs, index);
      continue;
    }
    Worker &worker = jobs->workers[index];
    JobEnded(jobs, worker.job, ok == 1, 0);
    worker.busy = 0;
  }
}

static int AnyBusy(const Jobs *jobs) {
  for (const Worker &worker : jobs->workers)
    if (worker.busy) return 1;
  return 0;
}

// Waits for the oldest job and puts out its report.
static void FinishOldest(Jobs *jobs) {
  while (!jobs->running.front().ended && AnyBusy(jobs)) WaitForAWorker(jobs);
  RunningJob job = jobs->running.front();
  jobs->running.erase(jobs->running.begin());
  if (!job.ok) jobs->ok = 0;
  // A report cut short would break the JSON, or tell half of a file: the
  // job's inputs are told as failures in its place.
  if (job.lost && jobs->told)
    for (const std::string &name : job.names)
      ReportFailure(jobs->told, name.c_str(), "the process that read it ended before it was done: its report is left out");
  off_t size = job.lost ? 0 : lseek(job.output, 0, SEEK_END);
  if (size > 0) {
    if (jobs->reportsShown++ && *jobs->separator) fputs(jobs->separator, stdout);
    fflush(stdout);
    char buffer[1 << 16];
    LineHead head = {};
    for (off_t at = 0; at < size;) {
      ssize_t got = pread(job.output, buffer, sizeof buffer, at);
      if (got <= 0) break;
      fwrite(buffer, 1, (size_t)got, stdout);
      if (jobs->counted) CountReportLines(jobs->counted, buffer, (size_t)got, &head);
      at += got;
    }
  }
  close(job.output);
  ++jobs->filesDone;
  jobs->bytesDone += job.size;
  ShowJobsProgress(jobs);
}

void DrainJobs(Jobs *jobs) {
  while (!jobs->running.empty()) FinishOldest(jobs);
  fflush(stdout);
}

// Sends a job to a worker: its length, then its bytes, with the
// descriptors and then the report's (output) along. 0, or the errno value.
static int SendWork(int socket, const std::string &work, const std::vector<int> &descriptors, int output) {
  int passed[kMostJobDescriptors + 1];
  size_t count = descriptors.size();
  if (count > kMostJobDescriptors) return EINVAL;
  for (size_t i = 0; i < count; ++i) passed[i] = descriptors[i];
  passed[count++] = output;
  uint64_t length = work.size();
  std::string whole((const char *)&length, sizeof length);
  whole += work;
  struct iovec part = {&whole[0], whole.size()};
  union {
    char bytes[CMSG_SPACE(sizeof passed)];
    struct cmsghdr align;
  } control;
  memset(&control, 0, sizeof control);
  struct msghdr message = {};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control.bytes;
  message.msg_controllen = (socklen_t)CMSG_SPACE(count * sizeof(int));
  struct cmsghdr *header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = (socklen_t)CMSG_LEN(count * sizeof(int));
  memcpy(CMSG_DATA(header), passed, count * sizeof(int));
  ssize_t sent;
  do sent = sendmsg(socket, &message, kSendFlags);
  while (sent < 0 && errno == EINTR);
  if (sent < 0) return errno;
  // The descriptors went with the first bytes; the rest follow on their own.
  for (size_t done = (size_t)sent; done < whole.size();) {
    ssize_t more = send(socket, whole.data() + done, whole.size() - done, kSendFlags);
    if (more < 0 && errno == EINTR) continue;
    if (more < 0) return errno;
    done += (size_t)more;
  }
  return 0;
}

// In a new worker: it keeps only its own socket and standard output, now
// the job's report.
static void BecomeWorker(Jobs *jobs, int socket, int output) {
  for (const Worker &worker : jobs->workers) close(worker.socket);
  for (const RunningJob &job : jobs->running) close(job.output);
  jobs->workers.clear();
  jobs->running.clear();
  jobs->workerSocket = socket;
  dup2(output, 1);
  close(output);
}

// Makes a new worker for the job with id, whose report goes to output: 1
// in the worker; 0 in the parent; -1 with errno set when none was made.
static int StartWorker(Jobs *jobs, uint64_t id, int output) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return -1;
#ifdef SO_NOSIGPIPE
  int on = 1;
  setsockopt(ends[0], SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
  setsockopt(ends[1], SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
  fflush(stdout);  // nothing of the parent's is written twice
  fflush(stderr);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
#ifdef __linux__
    // A parent ended by a signal (kill, timeout) ends its workers too,
    // each as a signal ends it, rather than leave them writing movies.
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) raise(SIGTERM);
#else
    (void)parent;
#endif
    close(ends[0]);
    BecomeWorker(jobs, ends[1], output);
    return 1;
  }
  int error = errno;
  close(ends[1]);
  if (pid < 0) {
    close(ends[0]);
    errno = error;
    return -1;
  }
  jobs->workers.push_back({pid, ends[0], id, 1});
  return 0;
}

int HandOver(Jobs *jobs, uint64_t size, const std::string &work, const std::vector<int> &descriptors,
             const std::vector<std::string> &names) {
  int output = -1;
  for (;;) {
    while (!jobs->running.empty() && jobs->running.front().ended) FinishOldest(jobs);
    // Reports wait for those before them, a few times the limit of them at
    // most (each holds a descriptor).
    while ((int)jobs->running.size() >= jobs->mostWaiting) FinishOldest(jobs);
    size_t idle = 0;
    while (idle < jobs->workers.size() && jobs->workers[idle].busy) ++idle;
    int canStart = (int)jobs->workers.size() < jobs->limit;
    if (idle == jobs->workers.size() && !canStart) {
      WaitForAWorker(jobs);
      continue;
    }
    if (output < 0) output = UnnamedTemporaryFile();
    int error = errno;
    if (output >= 0 && idle < jobs->workers.size()) {
      Worker &worker = jobs->workers[idle];
      if (SendWork(worker.socket, work, descriptors, output) != 0) {
        WorkerGone(jobs, idle);  // it went away: another takes the job
        continue;
      }
      worker.job = jobs->nextId;
      worker.busy = 1;
    } else if (output >= 0) {
      int started = StartWorker(jobs, jobs->nextId, output);
      if (started == 1) return 1;
      error = errno;
      if (started < 0 && !jobs->workers.empty()) {
        WaitForAWorker(jobs);  // those there are take the job
        continue;
      }
      if (started < 0) {
        close(output);
        output = -1;
      }
    }
    if (output < 0) {
      DrainJobs(jobs);  // the caller tells the failure in its turn
      errno = error;
      return -1;
    }
    jobs->running.push_back({jobs->nextId++, output, size, 0, 0, 0, names});
    ++jobs->filesStarted;
    jobs->bytesStarted += size;
    ShowJobsProgress(jobs);
    return 0;
  }
}

void EndWork(Jobs *jobs, int ok) {
  int written = fflush(stdout) == 0 && !ferror(stdout);
  clearerr(stdout);
  unsigned char outcome = ok && written;
  ssize_t sent;
  do sent = send(jobs->workerSocket, &outcome, 1, kSendFlags);
  while (sent < 0 && errno == EINTR);
  if (sent != 1) _exit(1);  // the parent is gone
}

int NextWork(Jobs *jobs, std::string *work, std::vector<int> *descriptors) {
  work->clear();
  descriptors->clear();
  uint64_t length = 0;
  struct iovec part = {&length, sizeof length};
  union {
    char bytes[CMSG_SPACE((kMostJobDescriptors + 1) * sizeof(int))];
    struct cmsghdr align;
  } control;
  struct msghdr message = {};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control.bytes;
  message.msg_controllen = sizeof control.bytes;
  ssize_t got;
  do got = recvmsg(jobs->workerSocket, &message, kReceiveFlags);
  while (got < 0 && errno == EINTR);
  if (got != (ssize_t)sizeof length) return 0;  // no more jobs
  std::vector<int> passed;
  for (struct cmsghdr *header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
      passed.push_back(fd);
    }
  }
  if ((message.msg_flags & MSG_CTRUNC) || passed.empty() || length > ((uint64_t)1 << 30)) return 0;
  work->resize((size_t)length);
  for (size_t done = 0; done < work->size();) {
    ssize_t more = recv(jobs->workerSocket, &(*work)[done], work->size() - done, MSG_WAITALL);
    if (more < 0 && errno == EINTR) continue;
    if (more <= 0) return 0;
    done += (size_t)more;
  }
  dup2(passed.back(), 1);  // the job's report
  close(passed.back());
  passed.pop_back();
  *descriptors = passed;
  return 1;
}

int EndJobs(Jobs *jobs) {
  jobs->allStarted = 1;
  ShowJobsProgress(jobs);
  DrainJobs(jobs);
  // A worker waiting for its next job ends when its socket closes.
  for (const Worker &worker : jobs->workers) close(worker.socket);
  for (const Worker &worker : jobs->workers) {
    int status;
    while (waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  jobs->workers.clear();
  if (jobs->shownTo) EndCollectionProgress(jobs->shownTo);
  return jobs->ok;
}

int UsableCores() {
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
#endif
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? (int)online : 1;
}
