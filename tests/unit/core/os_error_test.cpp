#include "core/os_error.h"

#include <cerrno>
#include <gtest/gtest.h>

TEST(OsError, TextCarriesTheNumber) {
    EXPECT_EQ(core::os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(core::os_error_text(ECONNREFUSED), "Connection refused (os error 111)");
}
