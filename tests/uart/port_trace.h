/*
 * What the driver does to the guest's serial ports, as the kernel saw it: the guest host program
 * exports ioctl, read and write, so the driver's calls reach these first. At every write to a watched
 * port the UART's modem lines are read back from the kernel, so a frame sent with RTS low shows even
 * when the driver believes it raised RTS.
 */
#ifndef KESMZN_UART_PORT_TRACE_H
#define KESMZN_UART_PORT_TRACE_H

#ifdef __cplusplus
extern "C" {
#endif

enum PortEventKind {
    PORT_RTS_RAISED = 1, /* TIOCMBIS with RTS */
    PORT_RTS_DROPPED,    /* TIOCMBIC with RTS */
    PORT_LINES_READ,     /* TIOCMGET: how the driver polls CTS */
    PORT_WRITE,          /* bytes written; lines: the UART's modem lines just before */
    PORT_READ            /* bytes read (only reads that returned some) */
};

typedef struct PortEvent {
    int kind;
    int port;  /* n of /dev/ttySn */
    int bytes;
    int lines; /* TIOCM_* bits read back from the kernel at a write; -1 when that failed */
} PortEvent;

/* Starts a new trace of the ports /dev/ttyS1 and up; events beyond the capacity are counted only. */
void PortTraceReset(void);
/* Copies up to capacity events; returns how many were recorded (possibly more than capacity). */
int PortTraceTake(PortEvent* events, int capacity);

/* Opens /dev/ttyS1 .. /dev/ttySlast for the two calls below; call it before the driver opens them,
 * since an open raises RTS. 0, or errno. */
int PortProbesOpen(int lastPort);

/* The modem lines of /dev/ttySn as the kernel reports them, through the descriptor opened above.
 * -1 when it cannot be read. */
int PortLines(int port);

/* The port's settings as the kernel holds them (termios2): speed in baud, CSIZE bits as a count,
 * parity 0 none, 1 odd, 2 even, 3 mark, 4 space, stop bits 1 or 2. 0 on success, else errno. */
typedef struct PortSettings {
    unsigned baud;
    int dataBits;
    int parity;
    int stopBits;
    int customSpeed; /* BOTHER set */
} PortSettings;
int PortSettingsOf(int port, PortSettings* settings);

/* Opens /dev/ttySn read-write without blocking; returns 0 and closes it again, or errno. Takes flock
 * as well when withFlock is set. The open raises RTS: the driver's next send or read lowers it. */
int PortTryOpen(int port, int withFlock);

#ifdef __cplusplus
}
#endif

#endif
