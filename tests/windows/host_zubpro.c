/* A stand-in for a host's own process library: the four services a host lends its drivers, and none
 * of the controls that our zubpro.dll adds. kesmzn.exe is run beside it to see what an engineer sees
 * who copied the program into the host's folder. */
#include "zubpro.h"

void err(int level, const char* format, ...) {
    (void)level;
    (void)format;
}

int16_t ZubMkClient(const char* name, int kind, int flags, uint8_t* id) {
    (void)name;
    (void)kind;
    (void)flags;
    *id = 1;
    return 0;
}

int16_t ZubWaitMsg(uint8_t id, void* area, int kind) {
    (void)id;
    (void)area;
    (void)kind;
    return 0;
}

void ZubRmClient(uint8_t id) { (void)id; }
