/*
 * Compares the descriptor count before, during and after one extra open, so that whatever the
 * process already holds open does not matter.
 */
#include "support/open_descriptors.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

TEST(OpenDescriptors, CountsOneMoreWhileADescriptorIsOpen) {
    const int before = wex::support::OpenDescriptors();
    ASSERT_GT(before, 0);
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(wex::support::OpenDescriptors(), before + 1);
    close(fd);
    EXPECT_EQ(wex::support::OpenDescriptors(), before);
}

} // namespace
