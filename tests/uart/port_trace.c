/* The guest's view of the driver's port calls; see port_trace.h. Plain C: glibc declares ioctl with
 * "throw ()" for C++, and this file defines it. */
#define _GNU_SOURCE
#include "port_trace.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <asm/termios.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

/* <sys/ioctl.h> would bring the C library's termios names, which clash with asm/termbits.h. */
int ioctl(int fd, unsigned long request, ...);

/* Events past this count are still counted but not stored, so a caller can tell that the trace
   overflowed. */
#define TRACE_CAPACITY 20000
/* Linux numbers /dev/ttySn as character major 4 with minor 64 + n, so ttyS1 is minor 65. */
#define TTYS_MAJOR 4
#define TTYS_FIRST_MINOR 64

typedef int (*IoctlFn)(int, unsigned long, void*);
typedef ssize_t (*WriteFn)(int, const void*, size_t);
typedef ssize_t (*ReadFn)(int, void*, size_t);

static pthread_mutex_t traceLock = PTHREAD_MUTEX_INITIALIZER;
static PortEvent trace[TRACE_CAPACITY];
static int traceCount;

/* RTLD_NEXT finds the C library's ioctl behind the one this file defines. Calling ioctl here would
   re-enter the wrapper. The pointer is looked up on first use and kept. */
static IoctlFn RealIoctl(void) {
    static IoctlFn real;
    if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, "ioctl");
    return real;
}

static WriteFn RealWrite(void) {
    static WriteFn real;
    if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, "write");
    return real;
}

static ReadFn RealRead(void) {
    static ReadFn real;
    if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, "read");
    return real;
}

/* n of /dev/ttySn for n >= 1 (ttyS0 is the console this program writes its results to), else -1. */
static int WatchedPort(int fd) {
    /* Each traced call runs fstat, so a descriptor counts by the device it refers to, whatever
       path opened it. */
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) return -1;
    if (major(status.st_rdev) != TTYS_MAJOR) return -1;
    const int port = (int)minor(status.st_rdev) - TTYS_FIRST_MINOR;
    return port >= 1 && port < 32 ? port : -1;
}

/* The lock lets calls from several driver threads, such as the listener, append in one order.
   traceCount keeps growing past the capacity. */
static void Record(int kind, int port, int bytes, int lines) {
    pthread_mutex_lock(&traceLock);
    if (traceCount < TRACE_CAPACITY) {
        PortEvent* event = &trace[traceCount];
        event->kind = kind;
        event->port = port;
        event->bytes = bytes;
        event->lines = lines;
    }
    traceCount++;
    pthread_mutex_unlock(&traceLock);
}

void PortTraceReset(void) {
    pthread_mutex_lock(&traceLock);
    traceCount = 0;
    pthread_mutex_unlock(&traceLock);
}

/* Returns the full count, which can exceed both the stored events and capacity. The caller must
   clamp it before using it as a length. */
int PortTraceTake(PortEvent* events, int capacity) {
    pthread_mutex_lock(&traceLock);
    const int count = traceCount;
    const int stored = count < TRACE_CAPACITY ? count : TRACE_CAPACITY;
    for (int i = 0; i < stored && i < capacity; ++i) events[i] = trace[i];
    pthread_mutex_unlock(&traceLock);
    return count;
}

/* Only one pointer-sized argument is read, which covers the modem-line requests. errno is saved
   because fstat in WatchedPort may overwrite it. A TIOCMBIS or TIOCMBIC whose mask lacks RTS, such
   as DTR alone, is not recorded. */
int ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    const int result = RealIoctl()(fd, request, argument);
    const int error = errno;
    if (result == 0 && (request == TIOCMBIS || request == TIOCMBIC || request == TIOCMGET)) {
        const int port = WatchedPort(fd);
        if (port >= 0 && request == TIOCMGET) {
            Record(PORT_LINES_READ, port, 0, *(int*)argument);
        } else if (port >= 0 && (*(int*)argument & TIOCM_RTS) != 0) {
            Record(request == TIOCMBIS ? PORT_RTS_RAISED : PORT_RTS_DROPPED, port, 0, 0);
        }
    }
    errno = error;
    return result;
}

/* The lines are read before the real write, so the event shows what the UART held when the bytes
   went out. The read uses RealIoctl so it does not also appear as a CTS poll. */
ssize_t write(int fd, const void* data, size_t count) {
    const int port = WatchedPort(fd);
    int lines = -1;
    if (port >= 0 && RealIoctl()(fd, TIOCMGET, &lines) != 0) lines = -1;
    const ssize_t result = RealWrite()(fd, data, count);
    const int error = errno;
    if (port >= 0) Record(PORT_WRITE, port, (int)result, lines);
    errno = error;
    return result;
}

/* Reads returning 0 or -1 (for example EAGAIN on a non-blocking port) leave no event. */
ssize_t read(int fd, void* buffer, size_t count) {
    const ssize_t result = RealRead()(fd, buffer, count);
    const int error = errno;
    if (result > 0) {
        const int port = WatchedPort(fd);
        if (port >= 0) Record(PORT_READ, port, (int)result, 0);
    }
    errno = error;
    return result;
}

static int OpenPort(int port) {
    char path[32];
    snprintf(path, sizeof path, "/dev/ttyS%d", port);
    /* O_NONBLOCK keeps the open from waiting for carrier detect. */
    return open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

/* Every open of a serial port raises RTS and DTR (the tty layer does it for an open without
 * blocking too), so the lines are read through one descriptor per port, opened before the driver's. */
static int probes[8] = {-1, -1, -1, -1, -1, -1, -1, -1};

/* Descriptors already open are kept, so repeated calls reopen nothing. Ports are capped at 7 by
   the probes array, and the first failed open returns its errno. */
int PortProbesOpen(int lastPort) {
    for (int port = 1; port <= lastPort && port < 8; ++port) {
        if (probes[port] < 0) probes[port] = OpenPort(port);
        if (probes[port] < 0) return errno;
    }
    return 0;
}

int PortLines(int port) {
    if (port < 1 || port >= 8 || probes[port] < 0) return -1;
    int lines = 0;
    /* This goes through RealIoctl, so the checker's own look at the lines adds no PORT_LINES_READ
       to the trace. */
    return RealIoctl()(probes[port], TIOCMGET, &lines) == 0 ? lines : -1;
}

int PortSettingsOf(int port, PortSettings* settings) {
    if (port < 1 || port >= 8 || probes[port] < 0) return EBADF;
    struct termios2 current;
    /* TCGETS2 returns the true speed in c_ospeed even for a non-standard rate set with BOTHER. For
       example, 31250 is reported as 31250 with customSpeed set. */
    if (RealIoctl()(probes[port], TCGETS2, &current) != 0) return errno;
    settings->baud = current.c_ospeed;
    settings->customSpeed = (current.c_cflag & CBAUD) == BOTHER;
    switch (current.c_cflag & CSIZE) {
        case CS5: settings->dataBits = 5; break;
        case CS6: settings->dataBits = 6; break;
        case CS7: settings->dataBits = 7; break;
        default: settings->dataBits = 8; break;
    }
    if ((current.c_cflag & PARENB) == 0) {
        settings->parity = 0;
    } else if ((current.c_cflag & CMSPAR) != 0) {
        settings->parity = (current.c_cflag & PARODD) != 0 ? 3 : 4;
    } else {
        settings->parity = (current.c_cflag & PARODD) != 0 ? 1 : 2;
    }
    settings->stopBits = (current.c_cflag & CSTOPB) != 0 ? 2 : 1;
    return 0;
}

int PortTryOpen(int port, int withFlock) {
    const int fd = OpenPort(port);
    if (fd < 0) return errno;
    int error = 0;
    /* If another descriptor holds an exclusive flock, the non-blocking lock fails with
       EWOULDBLOCK. The descriptor is closed in either case. */
    if (withFlock && flock(fd, LOCK_EX | LOCK_NB) != 0) error = errno;
    close(fd);
    return error;
}
