#include "jobs_posix.h"

#include "folder_walk_posix.h"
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
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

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
// walk's folders, and in a worker its socket, archive members and the
// movie file it writes.
enum { kDescriptorsKept = 24 };

// A message a worker sends begins with its kind, an outcome and the length
// of the bytes after it.
enum { kHeadSize = 10 };
static const uint64_t kMostMessageBytes = (uint64_t)1 << 30;

static const char kLostReason[] = "the process that read it ended before it was done: its report is left out";

void StartJobs(Jobs *jobs, int limit, Report *report) {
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
  // Where the limit leaves room for all the jobs, the reports and a walk
  // at its deepest may hold beside what is open now, none is counted.
  uint64_t open = 0, room = (uint64_t)1 << 20;
  if (getrlimit(RLIMIT_NOFILE, &most) == 0 && most.rlim_cur != RLIM_INFINITY && most.rlim_cur < room)
    room = most.rlim_cur;
  for (int fd = 0; fd < 4096 && (uint64_t)fd < room; ++fd) open += fcntl(fd, F_GETFD) != -1;
  uint64_t needed = open + kDescriptorsKept + kMaxWalkDepth + 1 + (uint64_t)jobs->limit +
                    (uint64_t)jobs->mostWaiting + (uint64_t)jobs->mostDescriptors;
  jobs->descriptorsTight = room < needed;
  jobs->running.clear();
  jobs->workers.clear();
  jobs->nextId = 1;
  jobs->memoryHeld = 0;
  jobs->workerSocket = -1;
  jobs->ok = 1;
  jobs->report = report;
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

// Keeps count bytes after those held: in the file while it takes them (one
// is made for the first), then in memory. Nothing is lost when a write
// fails for want of space, a size limit or anything else.
static void Hold(Jobs *jobs, HeldBytes *held, const char *bytes, size_t count) {
  if (count > 0 && held->file < 0 && !held->fileFailed) {
    held->file = UnnamedTemporaryFile();
    held->fileFailed = held->file < 0;
  }
  while (count > 0 && !held->fileFailed && held->memory.empty()) {
    ssize_t put = pwrite(held->file, bytes, count, (off_t)held->inFile);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      held->fileFailed = 1;
      break;
    }
    held->inFile += (uint64_t)put;
    bytes += put;
    count -= (size_t)put;
  }
  held->memory.append(bytes, count);
  jobs->memoryHeld += count;
}

static uint64_t HeldSize(const HeldBytes *held) { return held->inFile + held->memory.size(); }

// Copies up to count of the bytes held from at on: the count, or -1 with
// errno set when the file could not be read.
static ssize_t ReadHeld(const HeldBytes *held, uint64_t at, char *to, size_t count) {
  if (at < held->inFile) {
    uint64_t inFile = held->inFile - at;
    return ReadAt(held->file, (unsigned char *)to, count < inFile ? count : (size_t)inFile, at);
  }
  uint64_t from = at - held->inFile;
  if (from >= held->memory.size()) return 0;
  size_t part = held->memory.size() - from < count ? (size_t)(held->memory.size() - from) : count;
  memcpy(to, held->memory.data() + from, part);
  return (ssize_t)part;
}

// Forgets the bytes held, all of them out: the next are held from the
// file's start again.
static void EmptyHeld(Jobs *jobs, HeldBytes *held) {
  jobs->memoryHeld -= held->memory.size();
  std::string().swap(held->memory);
  held->inFile = 0;
}

static void DropHeld(Jobs *jobs, HeldBytes *held) {
  EmptyHeld(jobs, held);
  if (held->file >= 0) close(held->file);
  held->file = -1;
}

static RunningJob *FindJob(Jobs *jobs, uint64_t id) {
  for (RunningJob &job : jobs->running)
    if (job.id == id) return &job;
  return nullptr;
}

static const char *InputName(const RunningJob *job, size_t index) {
  return index < job->names.size() ? job->names[index].c_str() : "?";
}

// Puts out the report of the oldest job's next input that is done, from
// where it is held.
static void PutOutInput(Jobs *jobs, RunningJob *job) {
  uint64_t end = job->inputEnds[job->inputsOut];
  uint64_t heldFrom = job->received - HeldSize(&job->held);
  char buffer[1 << 16];
  LineHead head = {};
  int first = 1;
  while (job->putOut < end) {
    uint64_t left = end - job->putOut;
    ssize_t got = ReadHeld(&job->held, job->putOut - heldFrom, buffer, left < sizeof buffer ? (size_t)left : sizeof buffer);
    if (got <= 0) {
      // Not a byte more of it: what is out is cut short, and says so.
      char reason[160];
      snprintf(reason, sizeof reason, "its report could not be read back where it was held: %s",
               strerror(got < 0 ? errno : EIO));
      ReportFailure(jobs->report, InputName(job, job->inputsOut), reason);
      jobs->ok = 0;
      job->putOut = end;
      break;
    }
    PutWorkerReport(jobs->report, buffer, (size_t)got, first, &head);
    first = 0;
    job->putOut += (uint64_t)got;
  }
  if (!job->inputsOk[job->inputsOut]) jobs->ok = 0;
  ++job->inputsOut;
  if (job->putOut == job->received) EmptyHeld(jobs, &job->held);
}

// Puts out the reports of the oldest job's inputs that are done; once it
// has ended and they are all out, its inputs not done are told as
// failures, and the next job is the oldest.
static void PutOutOldest(Jobs *jobs) {
  while (!jobs->running.empty()) {
    RunningJob *job = &jobs->running.front();
    while (job->inputsOut < job->inputEnds.size()) PutOutInput(jobs, job);
    if (!job->ended) return;
    // A report cut short would break the JSON, or tell half of a file: the
    // inputs its worker did not end are told as failures in its place.
    for (size_t i = job->inputEnds.size(); i < job->names.size(); ++i) {
      ReportFailure(jobs->report, job->names[i].c_str(), kLostReason);
      jobs->ok = 0;
    }
    DropHeld(jobs, &job->held);
    ++jobs->filesDone;
    jobs->bytesDone += job->size;
    jobs->running.erase(jobs->running.begin());
    ShowJobsProgress(jobs);
  }
}

// The worker at index has ended (its socket closed, or it could not be
// written to): its job, if it was doing one, ends with the inputs it told.
static void WorkerGone(Jobs *jobs, size_t index) {
  Worker worker = jobs->workers[index];
  jobs->workers.erase(jobs->workers.begin() + (long)index);
  RunningJob *job = worker.busy ? FindJob(jobs, worker.job) : nullptr;
  if (job) job->ended = 1;
  close(worker.socket);
  int status;
  while (waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// One message of a worker's.
static void TakeMessage(Jobs *jobs, Worker *worker, char kind, int ok, const char *bytes, size_t count) {
  RunningJob *job = FindJob(jobs, worker->job);
  if (kind == kJobDone) {
    worker->busy = 0;
    if (job) job->ended = 1;
    return;
  }
  if (!job) return;
  // The oldest job's input, with nothing of it waiting: out at once.
  int now = kind == kInputDone && job == &jobs->running.front() && job->putOut == job->received &&
            job->inputsOut == job->inputEnds.size();
  if (now) {
    LineHead head = {};
    if (count > 0) PutWorkerReport(jobs->report, bytes, count, 1, &head);
    job->putOut += count;
  } else {
    Hold(jobs, &job->held, bytes, count);
  }
  job->received += count;
  if (kind != kInputDone) return;
  job->inputEnds.push_back(job->received);
  job->inputsOk.push_back(ok);
  if (now) {
    if (!ok) jobs->ok = 0;
    ++job->inputsOut;
  }
}

// Takes in what the worker at index has sent, each whole message in turn.
static void TakeFromWorker(Jobs *jobs, size_t index) {
  char buffer[1 << 16];
  ssize_t got;
  do got = recv(jobs->workers[index].socket, buffer, sizeof buffer, MSG_DONTWAIT);
  while (got < 0 && errno == EINTR);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (got <= 0) {
    WorkerGone(jobs, index);
    return;
  }
  Worker *worker = &jobs->workers[index];
  worker->inbox.append(buffer, (size_t)got);
  size_t at = 0;
  while (worker->inbox.size() - at >= kHeadSize) {
    const char *message = worker->inbox.data() + at;
    uint64_t length;
    memcpy(&length, message + 2, sizeof length);
    char kind = message[0];
    if ((kind != kReportPiece && kind != kInputDone && kind != kJobDone) || length > kMostMessageBytes) {
      // Not what a worker sends: it is no longer to be trusted with jobs.
      kill(worker->pid, SIGKILL);
      WorkerGone(jobs, index);
      return;
    }
    if (length > worker->inbox.size() - at - kHeadSize) break;
    TakeMessage(jobs, worker, kind, message[1] == 1, message + kHeadSize, (size_t)length);
    at += kHeadSize + (size_t)length;
  }
  worker->inbox.erase(0, at);
}

// Takes in what the busy workers send (waiting for something when wait is
// set) and puts out what is ready. A later job's worker waits to send
// while much is held in memory; the oldest job's is always heard. What is
// out reaches standard output before the wait, so that a report comes out
// as soon as it is done, with one write for many.
static void ServeWorkers(Jobs *jobs, int wait) {
  uint64_t oldest = jobs->running.empty() ? 0 : jobs->running.front().id;
  std::vector<struct pollfd> polled;
  for (const Worker &worker : jobs->workers)
    if (worker.busy && (worker.job == oldest || jobs->memoryHeld < kMostMemoryHeld))
      polled.push_back({worker.socket, POLLIN, 0});
  if (wait) fflush(stdout);
  if (!polled.empty() && poll(polled.data(), (nfds_t)polled.size(), wait ? -1 : 0) > 0) {
    for (const struct pollfd &ready : polled) {
      if (!ready.revents) continue;
      size_t index = 0;
      while (index < jobs->workers.size() && jobs->workers[index].socket != ready.fd) ++index;
      if (index < jobs->workers.size()) TakeFromWorker(jobs, index);
    }
  }
  PutOutOldest(jobs);
}

void DrainJobs(Jobs *jobs) {
  while (!jobs->running.empty()) ServeWorkers(jobs, 1);
  fflush(stdout);
}

// Sends a job to a worker: its length, then its bytes, with the
// descriptors along. 0, or the errno value.
static int SendWork(int socket, const std::string &work, const std::vector<int> &descriptors) {
  int passed[kMostJobDescriptors];
  size_t count = descriptors.size();
  if (count > kMostJobDescriptors) return EINVAL;
  for (size_t i = 0; i < count; ++i) passed[i] = descriptors[i];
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
  if (count > 0) {
    message.msg_control = control.bytes;
    message.msg_controllen = (socklen_t)CMSG_SPACE(count * sizeof(int));
    struct cmsghdr *header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = (socklen_t)CMSG_LEN(count * sizeof(int));
    memcpy(CMSG_DATA(header), passed, count * sizeof(int));
  }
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

// Closes the descriptors from first to last, those that are open.
static void CloseRange(unsigned first, unsigned last) {
  if (first > last) return;
#if defined(__linux__) && defined(SYS_close_range)
  if (syscall(SYS_close_range, first, last, 0) == 0) return;
#endif
  // Without close_range, those below the limit of open files (which a
  // descriptor opened before the limit was lowered may be above).
  unsigned highest = 1u << 16;
  struct rlimit most;
  if (getrlimit(RLIMIT_NOFILE, &most) == 0 && most.rlim_cur < highest) highest = (unsigned)most.rlim_cur;
  for (unsigned fd = first; fd <= last && fd < highest; ++fd) close((int)fd);
}

// In a new worker: what the parent had open (the walk's folders, the
// other workers' sockets, the reports held) is not its own, and would take
// the descriptors its jobs need. It keeps the standard streams, its socket
// and its first job's descriptors.
static void BecomeWorker(Jobs *jobs, int socket, const std::vector<int> &descriptors) {
  std::vector<int> kept = descriptors;
  kept.push_back(socket);
  std::sort(kept.begin(), kept.end());
  unsigned from = 3;
  for (int fd : kept) {
    if (fd < (int)from) continue;
    CloseRange(from, (unsigned)fd - 1);
    from = (unsigned)fd + 1;
  }
  CloseRange(from, ~0u);
  for (RunningJob &job : jobs->running) job.held.file = -1;
  jobs->workers.clear();
  jobs->running.clear();
  jobs->memoryHeld = 0;
  jobs->workerSocket = socket;
}

// Makes a new worker for the job with id, which takes descriptors along:
// 1 in the worker; 0 in the parent; -1 with errno set when none was made.
static int StartWorker(Jobs *jobs, uint64_t id, const std::vector<int> &descriptors) {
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
    BecomeWorker(jobs, ends[1], descriptors);
    return 1;
  }
  int error = errno;
  close(ends[1]);
  if (pid < 0) {
    close(ends[0]);
    errno = error;
    return -1;
  }
  jobs->workers.push_back({pid, ends[0], id, 1, std::string()});
  return 0;
}

int HandOver(Jobs *jobs, uint64_t size, const std::string &work, const std::vector<int> &descriptors,
             const std::vector<std::string> &names) {
  for (;;) {
    ServeWorkers(jobs, 0);
    // Reports wait for those before them, a few times the limit of them at
    // most (each may hold a descriptor).
    while ((int)jobs->running.size() >= jobs->mostWaiting) ServeWorkers(jobs, 1);
    size_t idle = 0;
    while (idle < jobs->workers.size() && jobs->workers[idle].busy) ++idle;
    int canStart = (int)jobs->workers.size() < jobs->limit;
    if (idle == jobs->workers.size() && !canStart) {
      ServeWorkers(jobs, 1);
      continue;
    }
    if (idle < jobs->workers.size()) {
      Worker &worker = jobs->workers[idle];
      if (SendWork(worker.socket, work, descriptors) != 0) {
        WorkerGone(jobs, idle);  // it went away: another takes the job
        continue;
      }
      worker.job = jobs->nextId;
      worker.busy = 1;
    } else {
      int started = StartWorker(jobs, jobs->nextId, descriptors);
      if (started == 1) return 1;
      if (started < 0) {
        int error = errno;
        if (!jobs->workers.empty()) {
          ServeWorkers(jobs, 1);  // those there are take the job
          continue;
        }
        DrainJobs(jobs);  // the caller does it in its turn
        errno = error;
        return -1;
      }
    }
    RunningJob job = {};
    job.id = jobs->nextId++;
    job.size = size;
    job.names = names;
    job.held.file = -1;
    jobs->running.push_back(job);
    ++jobs->filesStarted;
    jobs->bytesStarted += size;
    ShowJobsProgress(jobs);
    return 0;
  }
}

void AddMessage(std::string *outbox, WorkerMessage kind, int ok, const std::string &bytes) {
  char head[kHeadSize];
  head[0] = (char)kind;
  head[1] = ok ? 1 : 0;
  uint64_t length = bytes.size();
  memcpy(head + 2, &length, sizeof length);
  outbox->append(head, sizeof head);
  *outbox += bytes;
}

void SendToParent(int socket, std::string *outbox) {
  for (size_t done = 0; done < outbox->size();) {
    ssize_t sent = send(socket, outbox->data() + done, outbox->size() - done, kSendFlags);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) _exit(1);  // the parent is gone
    done += (size_t)sent;
  }
  outbox->clear();
}

void EndWork(Jobs *jobs, std::string *outbox) {
  AddMessage(outbox, kJobDone, 1, std::string());
  SendToParent(jobs->workerSocket, outbox);
}

int NextWork(Jobs *jobs, std::string *work, std::vector<int> *descriptors) {
  work->clear();
  descriptors->clear();
  uint64_t length = 0;
  struct iovec part = {&length, sizeof length};
  union {
    char bytes[CMSG_SPACE(kMostJobDescriptors * sizeof(int))];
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
  // Descriptors cut off on the way: the job is not whole, and its files
  // are told by the parent.
  int whole = !(message.msg_flags & MSG_CTRUNC) && length <= ((uint64_t)1 << 30);
  if (whole) work->resize((size_t)length);
  for (size_t done = 0; whole && done < work->size();) {
    ssize_t more = recv(jobs->workerSocket, &(*work)[done], work->size() - done, MSG_WAITALL);
    if (more < 0 && errno == EINTR) continue;
    if (more <= 0) whole = 0;
    else done += (size_t)more;
  }
  if (!whole) {
    for (int fd : passed) close(fd);
    return 0;
  }
  *descriptors = passed;
  return 1;
}

int DescriptorsFree(const Jobs *jobs, int count) {
  if (!jobs->descriptorsTight) return 1;
  int opened[8];
  int got = 0;
  while (got < count && got < 8) {
    int fd = fcntl(2, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) break;
    opened[got++] = fd;
  }
  for (int i = 0; i < got; ++i) close(opened[i]);
  return got == count;
}

int EaseDescriptors(Jobs *jobs) {
  if (!jobs->running.empty()) {
    uint64_t oldest = jobs->running.front().id;
    while (!jobs->running.empty() && jobs->running.front().id == oldest) ServeWorkers(jobs, 1);
    return 1;
  }
  if (jobs->workers.empty()) return 0;
  // None is busy now: one ends as its socket closes.
  Worker worker = jobs->workers.back();
  jobs->workers.pop_back();
  close(worker.socket);
  int status;
  while (waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
  }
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
