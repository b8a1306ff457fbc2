// The --log copy in-process: a file that stops taking lines while the command runs is said on standard
// error once, not lost in silence, and a file opened again (log rotation) is watched afresh.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "session/driver_log.h"

namespace kesmzn::tool {
namespace {

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(LogCopy, AFileThatStopsTakingLinesIsSaidOnceOnStandardError) {
    DriverLog log;
    log.copyPath = "/dev/full";
    log.copyFd = open("/dev/full", O_WRONLY | O_CLOEXEC);  // opens, takes nothing, as a disk that filled up
    ASSERT_GE(log.copyFd, 0);
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) LogAction(log, "write 005 = 2 on port COM3: sending");
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said,
              "kesmzn: cannot write the log file /dev/full: No space left on device: the audit misses what the command "
              "does from now on\n");
    EXPECT_EQ(Count(said, "cannot write"), 1u);
    EXPECT_FALSE(log.copyError.empty());

    // Opened again at its path (log rotation), the file's first failure is said again.
    std::string error;
    ASSERT_TRUE(ReopenLogCopy(log, error)) << error;
    ::testing::internal::CaptureStderr();
    LogAction(log, "read 007 = 1 on port COM3");
    EXPECT_EQ(Count(::testing::internal::GetCapturedStderr(), "cannot write the log file /dev/full"), 1u);
    close(log.copyFd);
}

TEST(LogCopy, AFileThatTakesTheLinesSaysNothing) {
    char path[] = "/tmp/kesmzn-log-copy-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    DriverLog log;
    log.copyPath = path;
    log.copyFd = fd;
    ::testing::internal::CaptureStderr();
    LogAction(log, "read 007 = 1 on port COM3");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(log.copyError.empty());
    close(fd);
    unlink(path);
}

}  // namespace
}  // namespace kesmzn::tool
